/*
 * Takes the partner's commands, applies their effects to the session and passes them on to local
 * processes. HandleCommand wraps ForwardToGui with the direction control's hold and adjustment.
 * ForwardToGui first updates the session for the types that need it, then sends a copy to the
 * processes that ProcessMaskFor names. The session's own state is thus already changed when the
 * processes are sent the command.
 */
#include "network/streams/OXCommandReceiver.h"

#include "core/commands/BCommand.h"
#include "core/runtime/CEvent.h"
#include "ipc/CInterProcessNetwork.h"
#include "network/participants/IPersistentParticipantManager.h"
#include "network/session/CTerminalServer.h"
#include "network/session/DirectionControl.h"
#include "network/session/ISessionControl.h"
#include "network/session/LocalConnectionGuard.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"
#include "statistics/StreamTypeSupportList.h"

#include <utility>

namespace oxnetwork {
namespace {

constexpr std::uint8_t kPartnerInformationType = 7;
constexpr std::uint8_t kDirectionChangeType = 9;
constexpr std::uint8_t kHoldType = 13;
constexpr std::uint8_t kPartnerTextType = 23;
constexpr std::uint8_t kRebootType = 28;
constexpr std::uint8_t kLogoffType = 29;
constexpr std::uint8_t kRebootType2 = 30;
constexpr std::uint8_t kCapabilitiesType = 49;
constexpr std::uint8_t kGuiAndDesktopType = 65;
// From this value up to 255, types go to the GUI process, and the partner gets an answer when
// there is none.
constexpr std::uint8_t kFirstGuiAnswerType = 200;
// Roles of the partner of a session that is no meeting: 2 combined with 1.
constexpr std::uint32_t kPartnerRoles = 3;
// The answer to the partner when the session has no GUI process.
constexpr std::uint8_t kNoGuiAnswerType = 253;
constexpr std::uint8_t kNoGuiAnswerClass = 2;

// The single types and ranges that go to the GUI process whatever the kind of session.
// ProcessMaskFor asks this first, so a type added here overrides its own switch.
bool ForwardedToGuiOnly(std::uint8_t type) {
  switch (type) {
    case 6:
    case 11:
    case 15:
    case 35:
    case 50:
    case 54:
    case 66:
    case 70:
    case 73:
    case 74:
    case 81: return true;
    default:
      return (type >= 41 && type <= 48) || (type >= 60 && type <= 63) || (type >= 84 && type <= 88) ||
             (type >= 95 && type <= 98);
  }
}

std::wstring ReceiverText(const oxhelper::BCommand& command, std::uint8_t id) {
  return command.GetParamString(id).second;
}

}  // namespace

// Without a clock the system's UTC clock is used; it supplies the reboot and logoff times.
OXCommandReceiver::OXCommandReceiver(OXSessionInformation& session, std::shared_ptr<oxhelper::IUtcClock> clock)
    : BCommandClassHandler(session), m_clock(clock ? std::move(clock) : oxhelper::GetSystemUtcClock()) {}

// The session kind's value serves directly as a process mask and can be combined with the GUI's
// bit. For example, type 50 goes to the GUI alone, 49 to the session kind's process, 7 to both,
// and an unlisted type such as 100 to the session kind's process.
std::uint32_t OXCommandReceiver::ProcessMaskFor(std::uint8_t type) const {
  const auto kind = static_cast<std::uint32_t>(GetSession().sessionKind);
  if (ForwardedToGuiOnly(type)) return kGuiProcess;
  switch (type) {
    case kPartnerInformationType:
    case kPartnerTextType: return kind | kGuiProcess;
    case kRebootType:
    case kLogoffType:
    case kRebootType2: return kGuiProcess;
    case kCapabilitiesType: return kind;
    case kGuiAndDesktopType: return kGuiAndDesktop;
    default: return type >= kFirstGuiAnswerType ? kGuiProcess : kind;
  }
}

bool OXCommandReceiver::HandleCommand(oxhelper::BCommand& command) {
  OXSessionInformation& session = GetSession();
  DirectionControl* direction = session.directionControl.get();
  // The hold stands before the GUI side can see the command: its answer (the
  // mode change after a login's hand-over) releases the hold, and must never
  // come first, or the hold would stay and keep every later command back.
  if (direction && command.GetCommandType() == kHoldType) direction->HoldIncomingCommands();
  ForwardToGui(command);
  if (direction && command.GetCommandType() == kDirectionChangeType) direction->AdjustIncomingDataStatus(command, true);
  return true;
}

void OXCommandReceiver::ForwardToGui(const oxhelper::BCommand& command) {
  OXSessionInformation& session = GetSession();
  const std::uint8_t type = command.GetCommandType();
  switch (type) {
    case kPartnerInformationType: ReceivedPartnerInformation(command); break;
    case kRebootType:
    case kRebootType2:
      session.GetManager()->GetTerminalServer().SetRemoteRebootTime(session.osSessionId, m_clock->Now());
      break;
    case kLogoffType:
      session.GetManager()->GetTerminalServer().SetRemoteLogoffTime(session.osSessionId, m_clock->Now());
      break;
    case kCapabilitiesType: ReceivedCapabilities(command); break;
    default:
      // This only answers the partner; the command still goes on to the forwarding below.
      if (type >= kFirstGuiAnswerType) AnswerWithoutGui();
      break;
  }
  const std::uint32_t mask = ProcessMaskFor(type);
  if (mask == 0) return;
  if (const std::shared_ptr<IPCHandler> ipc = session.GetIPCHandler()) {
    // The copy is shared with the IPC handler, so it does not depend on the lifetime of the
    // caller's command.
    ipc->SendCommand(std::make_shared<oxhelper::BCommand>(command), mask, false);
  }
}

void OXCommandReceiver::ReceivedPartnerInformation(const oxhelper::BCommand& command) {
  OXSessionInformation& session = GetSession();
  // Works on a copy of the current record and publishes it whole. The texts and the name are
  // always replaced, while value86 and number keep their earlier values when the command lacks
  // them.
  PartnerInformation partner = *session.GetPartnerInformation();
  partner.firstText = ReceiverText(command, 38);
  partner.secondText = ReceiverText(command, 39);
  // Parameter 28 takes precedence over 5 whenever it is present, even if its text is empty.
  partner.name = command.HasParam(28) ? ReceiverText(command, 28) : ReceiverText(command, 5);
  if (const auto [found, value] = command.GetParamUInt(86); found != 0) partner.value86 = value;
  if (const auto [found, number] = command.GetParamUInt(0); found != 0) partner.number = number;
  session.PublishPartnerInformation(partner);
  // Set after publishing, so the flag does not announce a record that is not there yet.
  session.partnerInformation = true;
  // Only a partner that does not take meeting commands is added as a participant here. The flag
  // comes from ReceivedCapabilities, so the result depends on whether that command came earlier.
  if (session.partnerTakesMeetingCommands.load() || !session.participantManager) return;
  MeetingParticipantRecord record;
  record.identifier = oxhelper::ParticipantIdentifier::FromClientAndSession(
      static_cast<std::int32_t>(partner.number), static_cast<std::int32_t>(session.sessionId));
  record.name = partner.name;
  record.roles = kPartnerRoles;
  record.presenter = true;  // visible
  record.streamFeatures = oxhelper::CreateStreamTypeSupportList();
  session.participantManager->AddParticipant(session.sessionId, record);
}

void OXCommandReceiver::ReceivedCapabilities(const oxhelper::BCommand& command) {
  OXSessionInformation& session = GetSession();
  // Stored before the guard is checked, because MeetingCommandSender needs the flag in sessions
  // without a guard too.
  session.partnerTakesMeetingCommands = command.GetParamBool(9).second;
  LocalConnectionGuard* guard = session.connectionGuard.get();
  if (!guard) return;
  const bool videoChat = command.GetParamBool(27).second;
  // Video chat wins when both are set: with parameters 27 and 31 true, audioCall is false and only
  // the video chat meeting is joined.
  const bool audioCall = !videoChat && command.GetParamBool(31).second;
  if (!videoChat && !audioCall) return;
  const oxhelper::MeetingIdentifier held = videoChat ? guard->GetJoinedVCMeeting() : guard->GetJoinedACMeeting();
  if (held.IsValid()) {
    const auto [other, found] =
        session.GetManager()->FindSessionByOXMeetingID(static_cast<std::int32_t>(held.GetNumber()));
    // The meeting already held may belong to this very session, which must not end itself. Another
    // session is ended only if its participant manager allows that.
    if (found && other && other.get() != &session && other->participantManager &&
        other->participantManager->MayEndForAnotherMeeting()) {
      if (other->sessionControl) other->sessionControl->EndSession(kReplacedMeetingEndReason);
      if (other->connectionGuard) other->connectionGuard->Leave();
    }
  }
  // Comes last, after a replaced session's guard has left its meeting. The switch is made even
  // when no other session was found or ended.
  if (videoChat) {
    guard->SwitchToJoinedVC();
  } else {
    guard->SwitchToJoinedAC();
  }
}

void OXCommandReceiver::AnswerWithoutGui() {
  OXSessionInformation& session = GetSession();
  const std::shared_ptr<CInterProcessNetwork> hub = GetInterProcessNetwork();
  // A missing hub counts as no GUI. The test looks for a GUI process in this session's operating
  // system session, so one connected elsewhere does not suppress the answer.
  if (hub && (hub->GetConnectedProcessTypes(session.osSessionId) & kGuiProcess) != 0) return;
  oxhelper::BCommand answer(kNoGuiAnswerType, kNoGuiAnswerClass, std::shared_ptr<const oxhelper::BCommand>());
  answer.AddParamInt(0, 2);
  answer.AddParamInt(1, 1001);
  answer.AddParamInt(7, 1);
  session.ProcessWithMember(session.oxCommandSender.get(), answer);
}

}  // namespace oxnetwork
