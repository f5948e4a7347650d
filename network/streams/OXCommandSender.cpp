/*
 * Turns OX commands into sends on one of two channels: the type-53 command's bytes go out raw
 * through the legacy sender, the rest as commands through the current data-command sender.
 */
#include "network/streams/OXCommandSender.h"

#include "core/commands/BCommand.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/SessionMemberInterfaces.h"

#include <vector>

namespace oxnetwork {

void SendThroughCurrentDataCmdSender(OXSessionInformation& session,
                                     const std::shared_ptr<oxhelper::BCommand>& command) {
  DataCmdSender* sender = session.GetCurrentDataCmdSender();
  if (!sender) {
    session.LogNoMember(*command);
    return;
  }
  sender->SendDataCommand(command);
}

bool OXCommandSender::HandleCommand(oxhelper::BCommand& command) {
  // The copy gives the senders shared ownership of a command the caller holds only by reference.
  // The answer is true even when the command is then dropped.
  HandleSharedCommand(std::make_shared<oxhelper::BCommand>(command));
  return true;
}

void OXCommandSender::HandleSharedCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  OXSessionInformation& session = GetSession();
  if (command->GetCommandType() != kRawCommandType) {
    SendThroughCurrentDataCmdSender(session, command);
    return;
  }
  if (!session.legacyDataCmdSender) {
    session.LogNoMember(*command);
    return;
  }
  const oxhelper::ByteArrayTuple raw = command->GetParam(kRawParam);
  std::vector<std::uint8_t> bytes;
  // An absent or empty parameter leaves `bytes` empty, and the send below still takes place with
  // no bytes.
  if (raw.first != 0 && raw.second) bytes.assign(raw.second.get(), raw.second.get() + raw.first);
  session.legacyDataCmdSender->SendRawData(bytes, kRawPriorityClass);
}

}  // namespace oxnetwork
