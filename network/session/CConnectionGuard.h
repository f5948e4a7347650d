#pragma once
// The roles that the sessions of each operating-system session hold, and the
// rules about which combinations are allowed: a hosted meeting excludes an
// incoming remote control and the other way round, a meeting is not joined
// twice, at most one meeting is joined as VC and one as AC, a support session
// is not joined twice.
//
// CConnectionGuard is the process-wide table; each session's
// LocalConnectionGuard (in LocalConnectionGuard.h) keeps its own entry and
// gives its role back when the session shuts down. Every operation holds the
// table's one mutex for its whole course (the composite operations use the
// *Locked forms of the simple ones), and writes the table to the log after
// every change.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "core/runtime/GenericSessionIdentifier.h"

namespace oxnetwork {

enum ConnectionGuardRole : std::int32_t {
  kGuardRoleNone = 0,
  kGuardRoleIncomingRemoteControl = 1,
  kGuardRoleHostedMeeting = 2,
  kGuardRoleJoinedMeeting = 3,
  kGuardRoleJoinedVC = 4,
  kGuardRoleJoinedSupportSession = 5,
  kGuardRoleJoinedAC = 6,
};

struct ConnectionGuardEntry {
  ConnectionGuardEntry() = default;
  ConnectionGuardEntry(std::int32_t entryRole, const oxhelper::MeetingIdentifier& meeting)
      : role(entryRole), meetingIdentifier(meeting) {}
  ConnectionGuardEntry(const oxhelper::SupportSessionIdentifier& support, std::int32_t entryRole)
      : role(entryRole), supportSessionIdentifier(support) {}

  std::int32_t role = kGuardRoleNone;
  oxhelper::MeetingIdentifier meetingIdentifier;
  oxhelper::SupportSessionIdentifier supportSessionIdentifier;
};

class CConnectionGuard {
 public:
  CConnectionGuard() = default;
  CConnectionGuard(const CConnectionGuard&) = delete;
  CConnectionGuard& operator=(const CConnectionGuard&) = delete;

  // The process-wide table, made on first use.
  static std::shared_ptr<CConnectionGuard> GetInstance();

  // An admission gives back the role the entry held before (a joined meeting, VC or AC).
  bool EnterIncomingRemoteControl(std::uint32_t osSession, ConnectionGuardEntry& entry);
  // The meeting may be replaced by the entry's joined meeting (role 3, 4, 6).
  bool TrySetHostMeeting(std::uint32_t osSession, ConnectionGuardEntry& entry, oxhelper::MeetingIdentifier& meeting);
  bool EnterJoinedMeeting(std::uint32_t osSession, const oxhelper::MeetingIdentifier& meeting,
                          ConnectionGuardEntry& entry);
  bool EnterJoinedVC(std::uint32_t osSession, const oxhelper::MeetingIdentifier& meeting, ConnectionGuardEntry& entry);
  bool EnterJoinedAC(std::uint32_t osSession, const oxhelper::MeetingIdentifier& meeting, ConnectionGuardEntry& entry);
  bool EnterJoinedSupportSession(std::uint32_t osSession, const oxhelper::SupportSessionIdentifier& support,
                                 ConnectionGuardEntry& entry);
  bool SwitchJoinedMeetingToVC(std::uint32_t osSession, const oxhelper::MeetingIdentifier& meeting,
                               ConnectionGuardEntry& entry);
  bool SwitchJoinedMeetingToAC(std::uint32_t osSession, const oxhelper::MeetingIdentifier& meeting,
                               ConnectionGuardEntry& entry);
  void RefreshJoinedVC(std::uint32_t osSession, const oxhelper::MeetingIdentifier& meeting, ConnectionGuardEntry& entry);
  void RefreshJoinedAC(std::uint32_t osSession, const oxhelper::MeetingIdentifier& meeting, ConnectionGuardEntry& entry);
  void UpdateHostedMeeting(std::uint32_t osSession, const oxhelper::MeetingIdentifier& meeting,
                           ConnectionGuardEntry& entry);
  void HandOverHosting(std::uint32_t osSession, ConnectionGuardEntry& entry);
  void Leave(std::uint32_t osSession, ConnectionGuardEntry& entry);

  std::int32_t GetRemoteControlCount(std::uint32_t osSession);
  bool HasIncomingRemoteControl(std::uint32_t osSession);
  oxhelper::MeetingIdentifier GetJoinedVCMeeting(std::uint32_t osSession);
  oxhelper::MeetingIdentifier GetJoinedACMeeting(std::uint32_t osSession);

 private:
  using MeetingSlots = std::map<std::uint32_t, std::optional<oxhelper::MeetingIdentifier>>;
  bool EnterJoinedSingle(std::uint32_t osSession, const oxhelper::MeetingIdentifier& meeting,
                         ConnectionGuardEntry& entry, std::int32_t role);
  bool SwitchJoinedMeeting(std::uint32_t osSession, const oxhelper::MeetingIdentifier& meeting,
                           ConnectionGuardEntry& entry, std::int32_t role);
  void RefreshJoined(std::uint32_t osSession, const oxhelper::MeetingIdentifier& meeting, ConnectionGuardEntry& entry,
                     std::int32_t role);
  // The simple operations, for callers that hold m_mutex.
  bool EnterJoinedMeetingLocked(std::uint32_t osSession, const oxhelper::MeetingIdentifier& meeting,
                                ConnectionGuardEntry& entry);
  void LeaveLocked(std::uint32_t osSession, ConnectionGuardEntry& entry);
  std::int32_t RemoteControlCountLocked(std::uint32_t osSession) const;
  MeetingSlots& SlotsOfRole(std::int32_t role);
  void LogDump();

  std::mutex m_mutex;
  std::map<std::uint32_t, std::int32_t> m_incomingRemoteControls;
  MeetingSlots m_hostedMeetings;
  std::map<std::uint32_t, std::set<oxhelper::MeetingIdentifier>> m_joinedMeetings;
  MeetingSlots m_joinedVC;
  MeetingSlots m_joinedAC;
  std::map<std::uint32_t, std::set<oxhelper::SupportSessionIdentifier>> m_joinedSupportSessions;
};

}  // namespace oxnetwork
