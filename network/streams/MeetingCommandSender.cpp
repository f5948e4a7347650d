/*
 * Checks, completes and serializes an outgoing meeting command, then hands it on wrapped in a
 * carrier command. Each step that fails ends the method with false, and true means only that the
 * command was handed to the pseudo-routable handler.
 */
#include "network/streams/MeetingCommandSender.h"

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "network/participants/IPersistentParticipantManager.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/SessionMemberInterfaces.h"

#include <boost/format.hpp>

namespace oxnetwork {
namespace {

void MeetingSenderLog(const boost::wformat& format, int level) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(format, level);
}

}  // namespace

bool MeetingCommandSender::HandleCommand(oxhelper::BCommand& command) {
  OXSessionInformation& session = GetSession();
  if (!session.partnerTakesMeetingCommands.load()) {
    MeetingSenderLog(
        boost::wformat(L"MeetingCommandSender::DefaultHandler(): m_PartnerCanMeetingCommands==false: invalid "
                       L"MeetingCommand %1%") %
            command.ToString(),
        300);
    return false;
  }
  // A source participant already in the command is kept. The parameter has to be added before
  // Serialize to be part of the bytes sent, and it stays in the caller's command even if a later
  // step fails.
  if (!command.HasParam(kSourceParticipantParam)) {
    if (!session.participantManager) {
      session.LogNoMember(command);
      return false;
    }
    session.participantManager->GetMyParticipantIdentifier().WriteParam(command, kSourceParticipantParam);
  }
  const oxhelper::ByteArrayTuple serialized = command.Serialize();
  if (serialized.first == 0 || !serialized.second) {
    MeetingSenderLog(boost::wformat(L"MeetingCommandSender[%1%]::HandleBCommandInternal(): bcmd serialize failed!") %
                         session.remoteSessionId,
                     300);
    return false;
  }
  if (!session.pseudoRoutableCmdHandler) {
    session.LogNoMember(command);
    return false;
  }
  // The wrapper is given a raw pointer; serialized holds the buffer until after this call.
  session.pseudoRoutableCmdHandler->SendCarrierCommand(
      oxhelper::CCommand(kCmdMeetingControl, serialized.second.get(), static_cast<std::uint32_t>(serialized.first)));
  return true;
}

}  // namespace oxnetwork
