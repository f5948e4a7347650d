/*
 * Carries commands between one session and the client processes through the hub. Outgoing commands
 * pass through SendCommand, which adds the session's number and fills in a default target.
 * Incoming session and meeting commands are offered to a filter first and then go to the session,
 * while three other classes go straight to it. OnSessionClosed clears what the hub still holds and
 * reports a router refusal to the GUI. The session must outlive the handler, which keeps a plain
 * reference to it.
 */
#include "ipc/IPCHandler.h"

#include <utility>

#include "ipc/CInterProcessNetwork.h"

namespace oxnetwork {
namespace {

using oxhelper::BCommand;

// End reasons of a session that the GUI ends (session command 4, parameter 6).
constexpr std::uint8_t kHandlerEndReasonParam = 6;
constexpr std::int32_t kHandlerEndReasonDefault = 1;
// Session command 16: 1 show or 0 hide, and the participant.
constexpr std::uint8_t kHandlerReconnectShow = 1;
constexpr std::uint8_t kHandlerReconnectParticipant = 2;

}  // namespace

// An empty provider is replaced here, so m_hub can be called without a check; calling an empty
// std::function would throw.
IPCHandler::IPCHandler(IIPCHandlerSession& session, HubProvider hub)
    : m_session(session), m_hub(hub ? std::move(hub) : HubProvider(&GetInterProcessNetwork)) {}

IPCHandler::~IPCHandler() = default;

// The provider is asked on each use and the result is not cached, so callers must handle a null
// hub every time.
std::shared_ptr<CInterProcessNetwork> IPCHandler::GetHub() const { return m_hub(); }

// ---- outward -------------------------------------------------------------------------------

bool IPCHandler::SendCommand(const CommandPtr& command, std::uint32_t processMask, bool noHold) {
  if (!command) return false;
  // The stamp goes into the caller's own command object, and it stays there even when the missing
  // hub makes the call return false.
  command->AddParamInt(oxhelper::BCommandParam::ChannelSessionId, static_cast<std::int32_t>(m_session.GetSessionID()));
  if (processMask == 0) processMask = m_session.GetDefaultProcessMask();
  const std::shared_ptr<CInterProcessNetwork> hub = GetHub();
  if (!hub) return false;
  return hub->SendCommand(command, processMask, m_session.GetOSSessionID(), noHold);
}

void IPCHandler::SendReconnectMessage(bool show, const oxhelper::ParticipantIdentifier& participant) {
  // The third argument is an empty pointer: this message is not tied to another command.
  const auto message =
      std::make_shared<BCommand>(kReconnectMessage, kSessionCommandClass, std::shared_ptr<const BCommand>());
  message->AddParamByte(kHandlerReconnectShow, show ? 1 : 0);
  participant.WriteParam(*message, kHandlerReconnectParticipant);
  // Only to the processes connected now: a late message would be stale.
  SendCommand(message, kReconnectMessageMask, true);
}

void IPCHandler::ShowReconnectMessage(const oxhelper::ParticipantIdentifier& participant) {
  // Stays false when the remote session is gone, so nothing is shown then. Hiding has no such
  // condition, so a message shown earlier can be taken down after the carrier has changed.
  bool show = false;
  if (const std::shared_ptr<IIPCHandlerRemoteSession> remote = m_session.LockRemoteSession()) {
    show = remote->GetSelectedCarrierKind() == kRouterCarrierKind || remote->IsUdpToPartnerDeactivated();
  }
  if (show) SendReconnectMessage(true, participant);
}

void IPCHandler::HideReconnectMessage(const oxhelper::ParticipantIdentifier& participant) {
  SendReconnectMessage(false, participant);
}

// ---- inward --------------------------------------------------------------------------------

std::int32_t IPCHandler::EndReasonFromCommand(const BCommand& command) {
  // A size other than 4 covers both a missing parameter and one of another type, so the value is
  // read only when it is a real 32-bit number.
  const auto [size, value] = command.GetParamInt(kHandlerEndReasonParam);
  if (size != 4) return kHandlerEndReasonDefault;
  switch (value) {
    case 1:
      return 26;
    case 2:
      return 25;
    case 3:
      return 28;
    default:
      return kHandlerEndReasonDefault;
  }
}

void IPCHandler::ProcessSessionCommand(const CommandPtr& command, const ConnectorPtr& connector) {
  // A true result from the filter ends the handling, so the session does not see a command that a
  // filter slot has taken.
  if (!command || EmitCommandSignals(m_sessionCommandFilter, *command)) return;
  // Without a connector the sender type is 0, which matches no process type bit.
  const std::uint32_t senderType = connector ? connector->GetProcessType() : 0;
  switch (command->GetCommandType()) {
    case kChangeMode:
      m_session.Process_SessionChangeMode(*command, senderType);
      break;
    case kEndSession:
      m_session.EndSession(EndReasonFromCommand(*command));
      break;
    case kDirectionChange:
      m_session.Process_SessionDirectionChange(*command);
      break;
    case kSessionStatistics:
      m_session.ReceivedSessionStatistics(*command);
      break;
    case kParticipants17:
      m_session.ReceivedParticipantCommand17(senderType);
      break;
    case kRouterAuthentication:
      m_session.ReceivedRouterAuthenticationAnswer(*command);
      break;
    case kConsole:
      m_session.Received_Session_OXConsole(*command);
      break;
    case kParticipants28:
      m_session.ReceivedParticipantCommand28(*command);
      break;
    case kParticipants32:
      m_session.ReceivedParticipantCommand32(*command);
      break;
    // Types without a case are dropped silently; a new session command needs its own case here.
    default:
      break;
  }
}

void IPCHandler::ProcessOXCommand(const CommandPtr& command) {
  if (command) m_session.ProcessWithOXCommandSender(command);
}

void IPCHandler::ProcessRSCommand(const CommandPtr& command) {
  if (command) m_session.ProcessWithRSCommandSender(command);
}

void IPCHandler::ProcessMeetingCommand(const CommandPtr& command) {
  // The filter runs before the forwarding, as for session commands; the class 4, 8 and 12 entries
  // have no filter at this level.
  if (!command || EmitCommandSignals(m_meetingCommandFilter, *command)) return;
  m_session.ProcessWithMeetingCommandSender(command);
}

void IPCHandler::ProcessMeetingAuthenticationCommand(const CommandPtr& command) {
  if (command) m_session.ProcessWithMeetingAuthenticationSender(command);
}

// ---- the end of the session ----------------------------------------------------------------

void IPCHandler::OnSessionClosed() {
  const std::shared_ptr<CInterProcessNetwork> hub = GetHub();
  const std::int32_t osSession = m_session.GetOSSessionID();
  // Runs for every close, before the early return below, so held commands are removed even when no
  // router refused the session.
  if (hub) hub->RemovePendingCommands(osSession, m_session.GetSessionID());
  bool refused = false;
  if (const std::shared_ptr<IIPCHandlerRemoteSession> remote = m_session.LockRemoteSession()) {
    refused = remote->HasCarrierEndedWith(kRouterRefusedEndReason);
  }
  if (!refused || !hub) return;
  // The round count tells the two refusals apart: with 0 rounds the router blocked the session
  // outright, with 1 or more an authentication was tried and failed.
  const wchar_t* text = m_session.GetRouterAuthenticationRounds() > 0 ? L"IDS_STATUS_AUTHENTICATIONFAILED"
                                                                       : L"IDS_STATUS_BLOCKED_BY_ROUTER";
  hub->SendStatusErrorToGUI(osSession, text, std::wstring(), std::wstring());
}

}  // namespace oxnetwork
