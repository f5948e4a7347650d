/*
 * Decides from the access level alone and keeps no state between steps, so a repeated step gets
 * the same answer.
 */
#include "authentication/AuthenticationMeetingWithLimitedAccess_Passive.h"

namespace oxauthentication {

MethodFactory AuthenticationMeetingWithLimitedAccess_Passive::CreateFactory(oxhelper::MeetingAccessLevel level) {
  return [level]() -> std::shared_ptr<IAuthenticationMethodNew> {
    return std::make_shared<AuthenticationMeetingWithLimitedAccess_Passive>(level);
  };
}

void AuthenticationMeetingWithLimitedAccess_Passive::NextStep(Command /*command*/, Callback callback) {
  // Level 4 has neither low bit and is denied; level 6 gives 6 & 3 = 2 and is accepted.
  const bool allowed = (static_cast<std::uint32_t>(m_level) & 3u) != 0;
  callback(MakeResult(allowed ? AuthenticateRetVal::Accepted : AuthenticateRetVal::Denied));
}

}  // namespace oxauthentication
