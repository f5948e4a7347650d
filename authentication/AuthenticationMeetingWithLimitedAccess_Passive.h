#pragma once
// A meeting participant with limited access: accepted when the meeting access
// level has bit 0 or bit 1 set, else denied. The partner's commands are not read.

#include <cstdint>

#include "authentication/IAuthenticationMethodNew.h"

namespace oxhelper {

// The access level of a meeting participant (32-bit); the login reads only
// its two low bits.
enum class MeetingAccessLevel : std::uint32_t {};

}  // namespace oxhelper

namespace oxauthentication {

class AuthenticationMeetingWithLimitedAccess_Passive : public IAuthenticationMethodNew {
 public:
  static MethodFactory CreateFactory(oxhelper::MeetingAccessLevel level);

  explicit AuthenticationMeetingWithLimitedAccess_Passive(oxhelper::MeetingAccessLevel level) : m_level(level) {}

  void NextStep(Command command, Callback callback) override;

 private:
  oxhelper::MeetingAccessLevel m_level;
};

}  // namespace oxauthentication
