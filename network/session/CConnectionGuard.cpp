/*
 * Keeps a table, per operating-system session, of the connection roles that are taken, and admits,
 * converts or releases a role for a caller's ConnectionGuardEntry. The bool operations test the
 * table for conflicts before they change it, so a refusal leaves both table and entry as they
 * were. The entry is the receipt for what was taken: LeaveLocked reads its role and identifier to
 * know what to give back, so a caller keeps it and passes it with the same OS session number. VC
 * and AC share one implementation, in which the role number picks the slot map.
 */
#include "network/session/CConnectionGuard.h"

#include "core/runtime/Logging.h"

#include <string>
#include <vector>

namespace oxnetwork {
namespace {

constexpr int kConnectionGuardLogLevel = 100;

// An identifier with number 0 becomes "?" and not an empty text, because GuardLineEntries skips
// empty texts and a taken slot without a known number would then be missing from the log.
std::wstring GuardIdentifierText(const oxhelper::GenericSessionIdentifier& identifier) {
  return identifier.GetNumber() == 0 ? std::wstring(L"?") : identifier.ToString();
}

template <class Set>
std::wstring GuardSetText(const Set& identifiers) {
  std::wstring text;
  for (const auto& identifier : identifiers) {
    if (!text.empty()) text += L", ";
    text += GuardIdentifierText(identifier);
  }
  return text;
}

// Appends " <os session>(<content>)" for each entry with content; an empty
// result means the kind writes no line.
template <class Map, class Content>
std::wstring GuardLineEntries(const Map& map, Content content) {
  // With a count of 3 for OS session 2 the result is " 2(3)". Keys without content are normal
  // here: LeaveLocked keeps the key of a hosted slot it has reset and of a count that has dropped
  // to 0.
  std::wstring line;
  for (const auto& [osSession, value] : map) {
    const std::wstring text = content(value);
    if (text.empty()) continue;
    line += L" " + std::to_wstring(osSession) + L"(" + text + L")";
  }
  return line;
}

}  // namespace

std::shared_ptr<CConnectionGuard> CConnectionGuard::GetInstance() {
  // The static is initialised once even when threads race for the first call. Callers share
  // ownership, so a copy they hold keeps the table alive even after the static itself is destroyed
  // at process exit.
  static const std::shared_ptr<CConnectionGuard> instance = std::make_shared<CConnectionGuard>();
  return instance;
}

// Reads all the maps without locking, so the caller must hold m_mutex; taking it here would
// deadlock, since std::mutex is not recursive. Only the table is read, never an entry, which is
// why it does not matter whether a caller sets its entry before or after the dump.
void CConnectionGuard::LogDump() {
  // Leaves before any text is built, since the dump runs under the mutex after table changes and
  // its formatting would otherwise be paid for each time.
  if (oxhelper::GetLogLevel() > kConnectionGuardLogLevel) return;
  const auto single = [](const std::optional<oxhelper::MeetingIdentifier>& meeting) {
    return meeting ? GuardIdentifierText(*meeting) : std::wstring();
  };
  // Generic, because it serves two set types: the joined meetings and the joined support sessions.
  const auto set = [](const auto& identifiers) { return GuardSetText(identifiers); };
  const auto count = [](std::int32_t value) { return value == 0 ? std::wstring() : std::to_wstring(value); };
  const std::pair<const wchar_t*, std::wstring> kinds[] = {
      {L"ConnectionGuard: hosted meetings in sessions:", GuardLineEntries(m_hostedMeetings, single)},
      {L"ConnectionGuard: joined VC in sessions:", GuardLineEntries(m_joinedVC, single)},
      {L"ConnectionGuard: joined AC in sessions:", GuardLineEntries(m_joinedAC, single)},
      {L"ConnectionGuard: joined meetings in sessions:", GuardLineEntries(m_joinedMeetings, set)},
      {L"ConnectionGuard: incoming remote control in sessions:", GuardLineEntries(m_incomingRemoteControls, count)},
      {L"ConnectionGuard: joined support sessions in sessions:", GuardLineEntries(m_joinedSupportSessions, set)},
  };
  bool any = false;
  for (const auto& [title, entries] : kinds) {
    if (entries.empty()) continue;
    any = true;
    oxhelper::LogText(title + entries, kConnectionGuardLogLevel);
  }
  if (!any) oxhelper::LogText(L"ConnectionGuard: no restrictions", kConnectionGuardLogLevel);
}

// Returns true without counting again when the entry is already an incoming remote control or a
// joined support session, so a repeated call does not raise the count twice. A hosted meeting in
// the same OS session refuses the admission, also when this very entry is the host. Several
// entries can be admitted side by side: the first takes the count from 0 to 1, the second to 2,
// and each takes off one when it leaves.
bool CConnectionGuard::EnterIncomingRemoteControl(std::uint32_t osSession, ConnectionGuardEntry& entry) {
  std::lock_guard lock(m_mutex);
  if (entry.role == kGuardRoleIncomingRemoteControl || entry.role == kGuardRoleJoinedSupportSession) return true;
  const auto hosted = m_hostedMeetings.find(osSession);
  if (hosted != m_hostedMeetings.end() && hosted->second) return false;
  // A joined meeting (or VC or AC slot) the entry held is given back first,
  // so that it does not stay taken after the session.
  LeaveLocked(osSession, entry);
  ++m_incomingRemoteControls[osSession];
  LogDump();
  entry = ConnectionGuardEntry(kGuardRoleIncomingRemoteControl, oxhelper::MeetingIdentifier());
  return true;
}

// Refuses while a remote control is counted or another entry hosts in this OS session. For an
// entry that already hosts it returns true and leaves the caller's meeting as it is. The meeting
// parameter works in both directions: if the entry has joined meeting 42 and the caller passes 7,
// then 42 is hosted and the caller's variable reads 42 afterwards.
bool CConnectionGuard::TrySetHostMeeting(std::uint32_t osSession, ConnectionGuardEntry& entry,
                                         oxhelper::MeetingIdentifier& meeting) {
  std::lock_guard lock(m_mutex);
  if (entry.role == kGuardRoleHostedMeeting) return true;
  if (RemoteControlCountLocked(osSession) != 0) return false;
  const auto hosted = m_hostedMeetings.find(osSession);
  if (hosted != m_hostedMeetings.end() && hosted->second) return false;
  if (entry.role == kGuardRoleJoinedMeeting || entry.role == kGuardRoleJoinedVC || entry.role == kGuardRoleJoinedAC) {
    // Has to be copied out before LeaveLocked, which resets the entry and with it the identifier.
    meeting = entry.meetingIdentifier;
    LeaveLocked(osSession, entry);
  }
  m_hostedMeetings[osSession] = meeting;
  LogDump();
  entry = ConnectionGuardEntry(kGuardRoleHostedMeeting, meeting);
  return true;
}

bool CConnectionGuard::EnterJoinedMeeting(std::uint32_t osSession, const oxhelper::MeetingIdentifier& meeting,
                                          ConnectionGuardEntry& entry) {
  std::lock_guard lock(m_mutex);
  return EnterJoinedMeetingLocked(osSession, meeting, entry);
}

// Needs m_mutex held. Refuses a meeting that this OS session already has in its joined set or in
// its hosted, VC or AC slot; other OS sessions are not looked at, so the same meeting can be
// joined in sessions 1 and 2. The entry is overwritten without giving back what it named before,
// which is why HandOverHosting leaves first.
bool CConnectionGuard::EnterJoinedMeetingLocked(std::uint32_t osSession, const oxhelper::MeetingIdentifier& meeting,
                                                ConnectionGuardEntry& entry) {
  const auto joined = m_joinedMeetings.find(osSession);
  if (joined != m_joinedMeetings.end() && joined->second.count(meeting) != 0) return false;
  for (const MeetingSlots* slots : {&m_hostedMeetings, &m_joinedVC, &m_joinedAC}) {
    const auto found = slots->find(osSession);
    // The optional is tested as well as the key, because LeaveLocked resets a hosted slot and
    // leaves its key in the map.
    if (found != slots->end() && found->second && *found->second == meeting) return false;
  }
  m_joinedMeetings[osSession].insert(meeting);
  LogDump();
  entry = ConnectionGuardEntry(kGuardRoleJoinedMeeting, meeting);
  return true;
}

// Treats everything other than the VC role as AC, so it may only be called with one of these two
// roles, as the callers here do.
CConnectionGuard::MeetingSlots& CConnectionGuard::SlotsOfRole(std::int32_t role) {
  return role == kGuardRoleJoinedVC ? m_joinedVC : m_joinedAC;
}

// A direct entry is refused when either the VC or the AC slot of the OS session is taken, whatever
// meeting it holds. SwitchJoinedMeeting is less strict and looks only at the slot of its own role.
// The meeting must also be neither joined nor hosted in this OS session.
bool CConnectionGuard::EnterJoinedSingle(std::uint32_t osSession, const oxhelper::MeetingIdentifier& meeting,
                                         ConnectionGuardEntry& entry, std::int32_t role) {
  std::lock_guard lock(m_mutex);
  for (const MeetingSlots* slots : {&m_joinedVC, &m_joinedAC}) {
    const auto found = slots->find(osSession);
    if (found != slots->end() && found->second) return false;
  }
  const auto joined = m_joinedMeetings.find(osSession);
  if (joined != m_joinedMeetings.end() && joined->second.count(meeting) != 0) return false;
  const auto hosted = m_hostedMeetings.find(osSession);
  if (hosted != m_hostedMeetings.end() && hosted->second && *hosted->second == meeting) return false;
  SlotsOfRole(role)[osSession] = meeting;
  entry = ConnectionGuardEntry(role, meeting);
  LogDump();
  return true;
}

bool CConnectionGuard::EnterJoinedVC(std::uint32_t osSession, const oxhelper::MeetingIdentifier& meeting,
                                     ConnectionGuardEntry& entry) {
  return EnterJoinedSingle(osSession, meeting, entry, kGuardRoleJoinedVC);
}

bool CConnectionGuard::EnterJoinedAC(std::uint32_t osSession, const oxhelper::MeetingIdentifier& meeting,
                                     ConnectionGuardEntry& entry) {
  return EnterJoinedSingle(osSession, meeting, entry, kGuardRoleJoinedAC);
}

bool CConnectionGuard::EnterJoinedSupportSession(std::uint32_t osSession,
                                                 const oxhelper::SupportSessionIdentifier& support,
                                                 ConnectionGuardEntry& entry) {
  std::lock_guard lock(m_mutex);
  const auto joined = m_joinedSupportSessions.find(osSession);
  if (joined != m_joinedSupportSessions.end() && joined->second.count(support) != 0) return false;
  m_joinedSupportSessions[osSession].insert(support);
  LogDump();
  entry = ConnectionGuardEntry(support, kGuardRoleJoinedSupportSession);
  return true;
}

// Moves a meeting from the joined set to the VC or AC slot under one lock, so no other thread can
// see it in both places or in neither. The meeting must be in the joined set, and an entry that
// already has the role gets true at once.
bool CConnectionGuard::SwitchJoinedMeeting(std::uint32_t osSession, const oxhelper::MeetingIdentifier& meeting,
                                           ConnectionGuardEntry& entry, std::int32_t role) {
  std::lock_guard lock(m_mutex);
  if (entry.role == role) return true;
  const auto joined = m_joinedMeetings.find(osSession);
  if (joined == m_joinedMeetings.end() || joined->second.count(meeting) == 0) return false;
  MeetingSlots& slots = SlotsOfRole(role);
  const auto current = slots.find(osSession);
  // Tested before the erase below, so that a refused switch leaves the meeting in the joined set.
  if (current != slots.end() && current->second) return false;
  joined->second.erase(meeting);
  // The set is removed with its last meeting; the iterator is invalid from here on.
  if (joined->second.empty()) m_joinedMeetings.erase(joined);
  slots[osSession] = meeting;
  entry = ConnectionGuardEntry(role, meeting);
  LogDump();
  return true;
}

bool CConnectionGuard::SwitchJoinedMeetingToVC(std::uint32_t osSession, const oxhelper::MeetingIdentifier& meeting,
                                               ConnectionGuardEntry& entry) {
  return SwitchJoinedMeeting(osSession, meeting, entry, kGuardRoleJoinedVC);
}

bool CConnectionGuard::SwitchJoinedMeetingToAC(std::uint32_t osSession, const oxhelper::MeetingIdentifier& meeting,
                                               ConnectionGuardEntry& entry) {
  return SwitchJoinedMeeting(osSession, meeting, entry, kGuardRoleJoinedAC);
}

// Replaces the identifier in a VC or AC slot that the entry already holds. A slot stored with
// number 0 is dropped even if the entry has another role; a new value is stored only for an entry
// with the matching role. If the VC slot holds number 0 and the entry has the VC role, a refresh
// with 42 leaves 42 in both slot and entry.
void CConnectionGuard::RefreshJoined(std::uint32_t osSession, const oxhelper::MeetingIdentifier& meeting,
                                     ConnectionGuardEntry& entry, std::int32_t role) {
  std::lock_guard lock(m_mutex);
  MeetingSlots& slots = SlotsOfRole(role);
  const auto stored = slots.find(osSession);
  if (stored != slots.end() && stored->second && stored->second->GetNumber() == 0) slots.erase(stored);
  if (entry.role != role) return;
  slots[osSession] = meeting;
  entry = ConnectionGuardEntry(role, meeting);
  LogDump();
}

void CConnectionGuard::RefreshJoinedVC(std::uint32_t osSession, const oxhelper::MeetingIdentifier& meeting,
                                       ConnectionGuardEntry& entry) {
  RefreshJoined(osSession, meeting, entry, kGuardRoleJoinedVC);
}

void CConnectionGuard::RefreshJoinedAC(std::uint32_t osSession, const oxhelper::MeetingIdentifier& meeting,
                                       ConnectionGuardEntry& entry) {
  RefreshJoined(osSession, meeting, entry, kGuardRoleJoinedAC);
}

// Only the table takes the new meeting; the entry keeps the identifier it was given on admission.
// That is enough, because LeaveLocked clears the hosted slot without comparing identifiers and
// HandOverHosting reads the meeting from the slot.
void CConnectionGuard::UpdateHostedMeeting(std::uint32_t osSession, const oxhelper::MeetingIdentifier& meeting,
                                           ConnectionGuardEntry& entry) {
  std::lock_guard lock(m_mutex);
  if (entry.role != kGuardRoleHostedMeeting) return;
  m_hostedMeetings[osSession] = meeting;
  LogDump();
}

void CConnectionGuard::HandOverHosting(std::uint32_t osSession, ConnectionGuardEntry& entry) {
  std::lock_guard lock(m_mutex);
  if (entry.role != kGuardRoleHostedMeeting) return;
  const auto hosted = m_hostedMeetings.find(osSession);
  if (hosted == m_hostedMeetings.end() || !hosted->second) return;
  // A copy, since LeaveLocked resets the optional it comes from. Leaving has to come first: with
  // the slot still set, EnterJoinedMeetingLocked would find the same meeting as hosted and refuse
  // it.
  const oxhelper::MeetingIdentifier meeting = *hosted->second;
  LeaveLocked(osSession, entry);
  EnterJoinedMeetingLocked(osSession, meeting, entry);
}

void CConnectionGuard::Leave(std::uint32_t osSession, ConnectionGuardEntry& entry) {
  std::lock_guard lock(m_mutex);
  LeaveLocked(osSession, entry);
}

// Needs m_mutex held. Gives back what the entry names and then resets the entry, so a second call
// with the same entry finds role none and changes nothing. OS sessions without a table record are
// tolerated.
void CConnectionGuard::LeaveLocked(std::uint32_t osSession, ConnectionGuardEntry& entry) {
  switch (entry.role) {
    case kGuardRoleIncomingRemoteControl: {
      const auto count = m_incomingRemoteControls.find(osSession);
      // The test for 0 keeps the count from going negative, which HasIncomingRemoteControl would
      // report as an active remote control.
      if (count != m_incomingRemoteControls.end() && count->second != 0) --count->second;
      LogDump();
      break;
    }
    case kGuardRoleHostedMeeting: {
      const auto hosted = m_hostedMeetings.find(osSession);
      if (hosted != m_hostedMeetings.end()) hosted->second.reset();
      LogDump();
      break;
    }
    case kGuardRoleJoinedMeeting: {
      const auto joined = m_joinedMeetings.find(osSession);
      if (joined != m_joinedMeetings.end()) {
        joined->second.erase(entry.meetingIdentifier);
        if (joined->second.empty()) m_joinedMeetings.erase(joined);
        LogDump();
      }
      break;
    }
    case kGuardRoleJoinedVC:
    case kGuardRoleJoinedAC: {
      MeetingSlots& slots = SlotsOfRole(entry.role);
      const auto stored = slots.find(osSession);
      // The slot is released only if it still holds the meeting named by this entry, so an entry
      // with an outdated identifier cannot free a slot that now belongs to another meeting.
      if (stored != slots.end() && stored->second && *stored->second == entry.meetingIdentifier) {
        slots.erase(stored);
        LogDump();
      }
      break;
    }
    case kGuardRoleJoinedSupportSession: {
      const auto joined = m_joinedSupportSessions.find(osSession);
      if (joined != m_joinedSupportSessions.end()) {
        joined->second.erase(entry.supportSessionIdentifier);
        if (joined->second.empty()) m_joinedSupportSessions.erase(joined);
        LogDump();
      }
      break;
    }
    default:
      break;
  }
  entry = ConnectionGuardEntry();
}

std::int32_t CConnectionGuard::GetRemoteControlCount(std::uint32_t osSession) {
  std::lock_guard lock(m_mutex);
  return RemoteControlCountLocked(osSession);
}

// Looks up with find, as operator[] would add a record for each OS session that is merely asked
// about. TrySetHostMeeting calls this form because it already holds the mutex.
std::int32_t CConnectionGuard::RemoteControlCountLocked(std::uint32_t osSession) const {
  const auto count = m_incomingRemoteControls.find(osSession);
  return count == m_incomingRemoteControls.end() ? 0 : count->second;
}

// The answer is a snapshot: the mutex is free again before the caller sees it. A decision that
// depends on it belongs inside a locked operation, as in TrySetHostMeeting.
bool CConnectionGuard::HasIncomingRemoteControl(std::uint32_t osSession) {
  return GetRemoteControlCount(osSession) != 0;
}

oxhelper::MeetingIdentifier CConnectionGuard::GetJoinedVCMeeting(std::uint32_t osSession) {
  std::lock_guard lock(m_mutex);
  const auto stored = m_joinedVC.find(osSession);
  // The result is copied before the lock is released. A default identifier stands for an empty
  // slot, so the caller needs no separate test.
  return stored != m_joinedVC.end() && stored->second ? *stored->second : oxhelper::MeetingIdentifier();
}

oxhelper::MeetingIdentifier CConnectionGuard::GetJoinedACMeeting(std::uint32_t osSession) {
  std::lock_guard lock(m_mutex);
  const auto stored = m_joinedAC.find(osSession);
  return stored != m_joinedAC.end() && stored->second ? *stored->second : oxhelper::MeetingIdentifier();
}

}  // namespace oxnetwork
