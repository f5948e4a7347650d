/*
 * Takes and returns one session's role in a shared connection table, adding to each call what the
 * table needs from the session record. The OS session number and the meeting or support-session
 * identifier are read anew each time, so a change in the record counts from the next call on.
 * Between calls the guard itself keeps just the entry, which the table is handed with each request
 * to enter, refresh, switch or leave. Most methods return the table's answer unchanged; the two
 * switches also end the session when they are refused.
 */
#include "network/session/LocalConnectionGuard.h"

#include "network/session/ISessionControl.h"
#include "network/session/OXSessionInformation.h"

#include <utility>

namespace oxnetwork {

// The entry begins with kGuardRoleNone and a default identifier, so creating the guard claims
// nothing; a role comes only from a later call.
LocalConnectionGuard::LocalConnectionGuard(OXSessionInformation& session, std::shared_ptr<CConnectionGuard> table)
    : OXSessionInformationMember(session),
      m_table(table ? std::move(table) : CConnectionGuard::GetInstance()),
      m_entry(kGuardRoleNone, oxhelper::MeetingIdentifier()) {}

std::uint32_t LocalConnectionGuard::OSSession() const {
  return static_cast<std::uint32_t>(GetSession().osSessionId);
}

void LocalConnectionGuard::Shutdown() { Leave(); }

bool LocalConnectionGuard::EnterIncomingRemoteControl() {
  return m_table->EnterIncomingRemoteControl(OSSession(), m_entry);
}

bool LocalConnectionGuard::TrySetHostMeeting() {
  // A copy, so that the record's identifier stays as it is.
  oxhelper::MeetingIdentifier meeting = GetSession().meetingIdentifier;
  return m_table->TrySetHostMeeting(OSSession(), m_entry, meeting);
}

bool LocalConnectionGuard::EnterJoinedMeeting() {
  return m_table->EnterJoinedMeeting(OSSession(), GetSession().meetingIdentifier, m_entry);
}

bool LocalConnectionGuard::EnterJoinedVC() {
  return m_table->EnterJoinedVC(OSSession(), GetSession().meetingIdentifier, m_entry);
}

bool LocalConnectionGuard::EnterJoinedAC() {
  return m_table->EnterJoinedAC(OSSession(), GetSession().meetingIdentifier, m_entry);
}

void LocalConnectionGuard::RefreshJoinedVC() {
  m_table->RefreshJoinedVC(OSSession(), GetSession().meetingIdentifier, m_entry);
}

void LocalConnectionGuard::RefreshJoinedAC() {
  m_table->RefreshJoinedAC(OSSession(), GetSession().meetingIdentifier, m_entry);
}

void LocalConnectionGuard::UpdateHostedMeeting() {
  m_table->UpdateHostedMeeting(OSSession(), GetSession().meetingIdentifier, m_entry);
}

bool LocalConnectionGuard::EnterJoinedSupportSession() {
  return m_table->EnterJoinedSupportSession(OSSession(), GetSession().supportSessionIdentifier, m_entry);
}

void LocalConnectionGuard::HandOverHosting() { m_table->HandOverHosting(OSSession(), m_entry); }

void LocalConnectionGuard::Leave() { m_table->Leave(OSSession(), m_entry); }

// The meeting state goes out before EndSession, while the session has not yet been told to end.
// Without meeting information the state is skipped and the session still ends.
void LocalConnectionGuard::SwitchRefused(std::int32_t meetingState) {
  OXSessionInformation& session = GetSession();
  if (session.meetingInformation) session.meetingInformation->SendMeetingState(meetingState);
  session.EndSession(kSwitchRefusedEndReason);
}

// When a caller sees false, EndSession has already been called, so the caller must not go on as if
// the joined meeting were still running.
bool LocalConnectionGuard::SwitchToJoinedVC() {
  const bool admitted = m_table->SwitchJoinedMeetingToVC(OSSession(), GetSession().meetingIdentifier, m_entry);
  if (!admitted) SwitchRefused(kMeetingStateVCRefused);
  return admitted;
}

bool LocalConnectionGuard::SwitchToJoinedAC() {
  const bool admitted = m_table->SwitchJoinedMeetingToAC(OSSession(), GetSession().meetingIdentifier, m_entry);
  if (!admitted) SwitchRefused(kMeetingStateACRefused);
  return admitted;
}

oxhelper::MeetingIdentifier LocalConnectionGuard::GetJoinedVCMeeting() { return m_table->GetJoinedVCMeeting(OSSession()); }

oxhelper::MeetingIdentifier LocalConnectionGuard::GetJoinedACMeeting() { return m_table->GetJoinedACMeeting(OSSession()); }

std::int32_t LocalConnectionGuard::GetRemoteControlCount() { return m_table->GetRemoteControlCount(OSSession()); }

bool LocalConnectionGuard::HasIncomingRemoteControl() { return m_table->HasIncomingRemoteControl(OSSession()); }

}  // namespace oxnetwork
