/*
 * Passes a session's data commands on to its stream manager, ignoring null ones.
 */
#include "network/streams/StreamedDataCmdSender.h"

#include "core/commands/BCommand.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/SessionMemberInterfaces.h"

namespace oxnetwork {

void StreamedDataCmdSender::SendDataCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command) return;
  OXSessionInformation& session = GetSession();
  if (!session.streamManager) {
    session.LogNoMember(*command);
    return;
  }
  // Returning does not mean sent: the command may wait there for its stream's registration.
  session.streamManager->OutgoingOXCommand(command);
}

}  // namespace oxnetwork
