#pragma once
// What the session table, the operating-system session control, the
// connection guard and direction control ask of a session's session control:
// end the session with a reason code, follow a process of the given type that
// left the operating-system session, and join the session's own participant
// into its meeting. The session control member implements it.

#include <cstdint>

#include "network/session/OXSessionInformationMember.h"

namespace oxnetwork {

class ISessionControl : public OXSessionInformationMember {
 public:
  using OXSessionInformationMember::OXSessionInformationMember;
  virtual void EndSession(std::int32_t reason) = 0;
  virtual void UpdateProcessType(std::uint32_t processType) = 0;
  virtual void JoinMeeting(std::int32_t joinMode) = 0;
};

// What the connection guard asks of the session's meeting information: tell
// the GUI the session's meeting state.
class IMeetingInfo : public OXSessionInformationMember {
 public:
  using OXSessionInformationMember::OXSessionInformationMember;
  virtual void SendMeetingState(std::int32_t state) = 0;
};

}  // namespace oxnetwork
