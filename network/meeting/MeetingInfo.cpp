/*
 * Turns the router's meeting and conference information into class 2 commands for the GUI process.
 * Meeting information first updates the session's meeting data and type under the meeting mutex;
 * the state commands are then built from those stored values, and a fuller information command
 * follows once per object. Conference information changes no session state and is only renumbered
 * into a new command. Both paths end in SendToGui, which silently drops the command when the
 * session has no IPC handler.
 */
#include "network/meeting/MeetingInfo.h"

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/Logging.h"
#include "ipc/IPCHandler.h"
#include "network/session/OXSessionInformation.h"

namespace oxnetwork {
namespace {

constexpr std::uint8_t kMeetingInfoClass = 2;
// The router's meeting information.
constexpr std::uint8_t kMeetingInfoData = 100;
constexpr std::uint8_t kMeetingInfoStarted = 101;
constexpr std::uint8_t kMeetingInfoType = 102;
// The router's conference information.
constexpr std::uint8_t kMeetingInfoConferenceState = 100;
constexpr std::uint8_t kMeetingInfoInner = 105;
// The inner command that names the state itself: meeting access control.
constexpr std::uint8_t kMeetingInfoAccessControlClass = 16;
constexpr std::uint8_t kMeetingInfoAccessControlType = 2;

}  // namespace

MeetingInfo::MeetingInfo(OXSessionInformation& session) : IMeetingInfo(session) {}

void MeetingInfo::SendToGui(oxhelper::BCommand command) {
  if (const std::shared_ptr<IPCHandler> ipc = GetSession().GetIPCHandler()) {
    ipc->SendCommand(std::make_shared<oxhelper::BCommand>(std::move(command)), kProcessGui, false);
  }
}

void MeetingInfo::SendMeetingState(std::int32_t state) {
  const OXSessionInformation& session = GetSession();
  oxhelper::BCommand command(kGuiMeetingState);
  command.SetCommandClass(kMeetingInfoClass);
  command.AddParamInt(1, state);
  {
    // The password may be given anew meanwhile (the router's challenge).
    std::lock_guard lock(session.meetingMutex);
    if (!session.meeting.data.IsEmpty()) command.AddParam(2, session.meeting.data);
    // The authenticated state carries password and meeting number only when the session asks for
    // it; the organizer-present state carries them regardless of that flag.
    if ((state == kStateAuthenticated && session.meeting.includePassword) || state == kStateOrganizerPresent) {
      command.AddParamString(3, session.meeting.password);
      command.AddParamInt(4, session.meetingIdentifier.GetNumber());
    }
    if (session.meeting.type) command.AddParamInt(5, *session.meeting.type);
  }
  SendToGui(std::move(command));
}

void MeetingInfo::ReceivedMeetingInfo(oxhelper::BCommand& command) {
  OXSessionInformation& session = GetSession();
  std::optional<std::int32_t> type;
  bool first = false;
  {
    // The lock ends with this block, since SendMeetingState below takes the same mutex itself and
    // reads what is stored here.
    std::lock_guard lock(session.meetingMutex);
    session.meeting.data = command.GetParamByteArrayWrapper(kMeetingInfoData);
    // A video chat's or audio call's type stays what it is.
    const bool fixed = session.meeting.type && (*session.meeting.type == 3 || *session.meeting.type == 4);
    // A stored 3 stays 3 when a 2 arrives, while a stored 2 becomes 4 and is fixed from then on.
    if (command.HasParam(kMeetingInfoType) && !fixed) session.meeting.type = command.GetParamInt(kMeetingInfoType).second;
    type = session.meeting.type;
    first = !m_firstInfo;
    m_firstInfo = true;
  }
  const bool desktop = (session.defaultProcessTypes & kProcessDesktop) != 0;
  // The first message therefore gives the GUI two states in a row, this one and then started or
  // waiting; later messages give only the second.
  if (first) SendMeetingState(desktop ? kStateFirstInfoDesktop : kStateFirstInfo);
  const bool started = command.GetParamBool(kMeetingInfoStarted).second;
  SendMeetingState(started ? kStateStarted : kStateWaiting);
  // The exchange returns the old value, so one call alone gets past it, even if two run at once.
  if (m_informationSent.exchange(true)) return;
  oxhelper::BCommand information(kGuiMeetingInformation);
  information.SetCommandClass(kMeetingInfoClass);
  information.AddParamInt(252, static_cast<std::int32_t>(session.sessionId));
  information.AddParamInt(4, desktop ? 4 : 5);
  information.AddParamInt(3, started ? 1 : 3);
  information.AddParamInt(1, session.meetingIdentifier.GetNumber());
  information.AddParamString(2, session.sessionGuid);
  information.AddParamUInt(5, session.ownDeviceId);
  information.AddParamInt(6, type.value_or(0));
  SendToGui(std::move(information));
}

oxhelper::BCommand MeetingInfo::ConferenceInfoCommand(const oxhelper::BCommand& command) {
  oxhelper::BCommand conference(kGuiConferenceInfo);
  conference.SetCommandClass(kMeetingInfoClass);
  // Values are copied as raw bytes under their new numbers, and absent ones are left out.
  for (const auto& [from, to] : {std::pair<std::uint8_t, std::uint8_t>{101, 2}, {102, 3}, {103, 4}, {106, 6}}) {
    if (command.HasParam(from)) conference.AddParamByteArray(to, command.GetParam(from));
  }
  if (!command.HasParam(kMeetingInfoConferenceState)) return conference;
  const std::int32_t value = command.GetParamInt(kMeetingInfoConferenceState).second;
  // Renumbers the state: 0 stays 0, 1 becomes 2, 2 becomes 3, 3 becomes 1, and anything else
  // becomes 4.
  std::int32_t state = value == 0 ? 0 : value == 1 ? 2 : value == 2 ? 3 : value == 3 ? 1 : 4;
  if (command.HasParam(kMeetingInfoInner)) {
    try {
      oxhelper::BCommand inner;
      inner.Deserialize(command.GetParam(kMeetingInfoInner));
      if (inner.GetCommandClass() == kMeetingInfoAccessControlClass &&
          inner.GetCommandType() == kMeetingInfoAccessControlType) {
        // The inner state replaces the mapped one unmapped: value 2 with an inner 5 gives 5,
        // whereas another inner command leaves 3.
        state = inner.GetParamInt(1).second;
      }
    } catch (const std::exception&) {
      // The mapped state stands after a failure, and the command still goes out.
      oxhelper::LogText(L"CGatewaySession::Received_ConferenceInfo: Unable to deserialize inner command.", 300);
    }
  } else {
    // With no inner command the state is 1 whatever value came, and parameter 5 marks this case.
    conference.AddParamBool(5, true);
    state = 1;
  }
  conference.AddParamInt(1, state);
  return conference;
}

void MeetingInfo::ReceivedConferenceInfo(const oxhelper::BCommand& command) { SendToGui(ConferenceInfoCommand(command)); }

}  // namespace oxnetwork
