/*
 * Passes remote-support commands to the current data-command sender, copying one that came by
 * reference into shared ownership first; the answer is true even if no sender takes it.
 */
#include "network/streams/RSCommandSender.h"

#include "core/commands/BCommand.h"
#include "network/streams/OXCommandSender.h"

namespace oxnetwork {

bool RSCommandSender::HandleCommand(oxhelper::BCommand& command) {
  HandleSharedCommand(std::make_shared<oxhelper::BCommand>(command));
  return true;
}

void RSCommandSender::HandleSharedCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  SendThroughCurrentDataCmdSender(GetSession(), command);
}

}  // namespace oxnetwork
