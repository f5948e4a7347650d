/*
 * Decides a token login in a single step. A NextStep call without a command answers Continue and
 * leaves the token alone; one with a command checks the partner's digest and answers Accepted or
 * Denied. The callback is run before NextStep returns.
 */
#include "authentication/SingleTokenMethod.h"

#include <boost/format.hpp>

#include <string>

#include "authentication/VerifyTokenDigest.h"
#include "core/runtime/Logging.h"

namespace oxauthentication {

SingleTokenMethod::SingleTokenMethod(const wchar_t* logName, std::uint8_t digestParam,
                                     std::shared_ptr<IHashedTokenInformation> information,
                                     const oxhelper::CByteArrayWrapper& nonce)
    : m_logName(logName), m_digestParam(digestParam), m_information(std::move(information)), m_nonce(nonce) {}

void SingleTokenMethod::NextStep(Command command, Callback callback) {
  const AuthenticateRetVal value = command ? Check(*command) : AuthenticateRetVal::Continue;
  callback(MakeResult(value));
}

AuthenticateRetVal SingleTokenMethod::Check(const oxhelper::BCommand& command) {
  const std::wstring name(m_logName);
  // Tested before the token is fetched, so a command without a digest does not use the token up.
  if (!command.HasParam(m_digestParam)) {
    oxhelper::LogText(name + L": No token received", 70);
    return AuthenticateRetVal::Denied;
  }
  const oxhelper::CByteArrayWrapper token = m_information->HasToken() ? m_information->GetToken() : oxhelper::CByteArrayWrapper();
  // Covers both a HasToken that said no and a GetToken that came back empty after HasToken said
  // yes.
  if (token.IsEmpty()) {
    oxhelper::LogText(name + L": No token available", 70);
    return AuthenticateRetVal::Denied;
  }
  // The token has been taken by now, so a wrong digest costs it as well.
  const bool valid = VerifyTokenDigest(m_nonce, token, command.GetParamByteArrayWrapper(m_digestParam));
  oxhelper::LogFormatted(boost::wformat(name + L": Token valid = %1%") % (valid ? 1 : 0), 70);
  return valid ? AuthenticateRetVal::Accepted : AuthenticateRetVal::Denied;
}

}  // namespace oxauthentication
