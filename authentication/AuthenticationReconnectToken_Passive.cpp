/*
 * Judges a reconnect token in a single exchange: a call without a command answers Continue, and a
 * command goes to Check, whose verdict is Accepted or Denied. The nonce is fixed at construction,
 * so the partner's digest has to be made over that same nonce. Nothing is stored between calls, so
 * each command is judged afresh, and the callback runs before NextStep returns.
 */
#include "authentication/AuthenticationReconnectToken_Passive.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>

#include "authentication/VerifyTokenDigest.h"
#include "core/runtime/Logging.h"

namespace oxauthentication {

namespace {

constexpr std::uint8_t kDigestParam = 16;

}  // namespace

NonceMethodFactory AuthenticationReconnectToken_Passive::CreateFactory(
    std::shared_ptr<ITimedHashedTokenInformation> tokenInformation, std::uint32_t senderID) {
  return [tokenInformation = std::move(tokenInformation),
          senderID](const oxhelper::CByteArrayWrapper& nonce) -> std::shared_ptr<IAuthenticationMethodNew> {
    return std::make_shared<AuthenticationReconnectToken_Passive>(tokenInformation, senderID, nonce);
  };
}

AuthenticationReconnectToken_Passive::AuthenticationReconnectToken_Passive(
    std::shared_ptr<ITimedHashedTokenInformation> tokenInformation, std::uint32_t senderID,
    const oxhelper::CByteArrayWrapper& nonce)
    : m_information(std::move(tokenInformation)), m_senderID(senderID), m_nonce(nonce) {}

void AuthenticationReconnectToken_Passive::NextStep(Command command, Callback callback) {
  const AuthenticateRetVal value = command ? Check(*command) : AuthenticateRetVal::Continue;
  callback(MakeResult(value));
}

AuthenticateRetVal AuthenticationReconnectToken_Passive::Check(const oxhelper::BCommand& command) {
  if (!command.HasParam(kDigestParam)) {
    oxhelper::LogText(L"AuthenticationReconnectToken_Passive: No token received", 70);
    return AuthenticateRetVal::Denied;
  }
  if (m_information->GetSenderID() != m_senderID) {
    oxhelper::LogText(L"AuthenticationReconnectToken_Passive: SenderID mismatch", 70);
    return AuthenticateRetVal::Denied;
  }
  // A missing token becomes an empty array, so both cases end in the denial below. Without that
  // check the digest would be compared with one over the nonce and no token at all, which needs no
  // secret.
  const oxhelper::CByteArrayWrapper token = m_information->HasToken() ? m_information->GetToken() : oxhelper::CByteArrayWrapper();
  if (token.IsEmpty()) {
    oxhelper::LogText(L"AuthenticationReconnectToken_Passive: No token available", 70);
    return AuthenticateRetVal::Denied;
  }
  const bool valid = VerifyTokenDigest(m_nonce, token, command.GetParamByteArrayWrapper(kDigestParam));
  const boost::posix_time::ptime created = m_information->GetTokenCreationTime();
  const boost::posix_time::time_duration validity = m_information->GetTokenValidityDuration();
  const boost::posix_time::ptime now = m_information->GetCurrentTime();
  oxhelper::LogFormatted(boost::wformat(L"AuthenticationReconnectToken_Passive: Token valid = %1%, tokenCreationTime = %2%, "
                                        L"tokenValidityDuration = %3%, now = %4%") %
                             (valid ? 1 : 0) % boost::posix_time::to_simple_wstring(created) %
                             boost::posix_time::to_simple_wstring(validity) % boost::posix_time::to_simple_wstring(now),
                         70);
  // Special values are not-a-date-time and the infinities. An infinite validity would otherwise
  // satisfy the comparison below at any age.
  if (!valid || created.is_special() || validity.is_special() || now.is_special()) return AuthenticateRetVal::Denied;
  // The first comparison is needed because a creation time in the future gives a negative age,
  // which would pass the second. Created 12:00:00 with five minutes of validity: 12:05:00 is
  // accepted, 12:05:01 and 11:59:59 are denied.
  return now >= created && now - created <= validity ? AuthenticateRetVal::Accepted : AuthenticateRetVal::Denied;
}

}  // namespace oxauthentication
