#pragma once
// A session's part of the connection guard: the role its session holds in the
// process-wide table, taken and given back on the session's behalf with the
// session's OS session and meeting or support-session identifier. Shutdown
// gives the role back. A refused switch to VC or AC tells the GUI meeting
// state 10 or 11 and ends the session with reason 17.

#include <cstdint>
#include <memory>

#include "network/session/CConnectionGuard.h"
#include "network/session/OXSessionInformationMember.h"

namespace oxnetwork {

class LocalConnectionGuard : public OXSessionInformationMember {
 public:
  static constexpr std::int32_t kMeetingStateVCRefused = 10;
  static constexpr std::int32_t kMeetingStateACRefused = 11;
  static constexpr std::int32_t kSwitchRefusedEndReason = 17;

  // The process-wide table when none is given.
  explicit LocalConnectionGuard(OXSessionInformation& session, std::shared_ptr<CConnectionGuard> table = nullptr);

  void Shutdown() override;

  bool EnterIncomingRemoteControl();
  bool TrySetHostMeeting();
  bool EnterJoinedMeeting();
  bool EnterJoinedVC();
  bool EnterJoinedAC();
  void RefreshJoinedVC();
  void RefreshJoinedAC();
  void UpdateHostedMeeting();
  bool EnterJoinedSupportSession();
  void HandOverHosting();
  void Leave();
  bool SwitchToJoinedVC();
  bool SwitchToJoinedAC();
  oxhelper::MeetingIdentifier GetJoinedVCMeeting();
  oxhelper::MeetingIdentifier GetJoinedACMeeting();
  // The incoming remote controls counted in the session's OS session.
  std::int32_t GetRemoteControlCount();
  bool HasIncomingRemoteControl();

  const ConnectionGuardEntry& GetEntry() const { return m_entry; }

 private:
  std::uint32_t OSSession() const;
  void SwitchRefused(std::int32_t meetingState);

  std::shared_ptr<CConnectionGuard> m_table;
  ConnectionGuardEntry m_entry;
};

}  // namespace oxnetwork
