/*
 * Checks one encrypted password against a list of stored verifiers and answers through the
 * callback before NextStep returns. The factory binds the identifier and the decryptor once and
 * takes the verifiers on each call. NextStep hands a command to Check, which changes no member, so
 * repeated commands are judged independently of each other.
 */
#include "authentication/AuthenticationControlPassword_Passive.h"

#include <exception>

#include "authentication/VerifyTokenDigest.h"
#include "core/runtime/Logging.h"
#include "encryption/crypto/SRP.h"

namespace oxauthentication {

namespace {

constexpr std::uint8_t kControlPasswordParam = 13;

}  // namespace

AuthenticationControlPassword_Passive::Factory AuthenticationControlPassword_Passive::CreateFactory(
    const std::wstring& identifier, Decryptor decryptor) {
  return [identifier, decryptor = std::move(decryptor)](
             const std::vector<SRPPasswordVerifier>& verifiers) -> std::shared_ptr<IAuthenticationMethodNew> {
    return std::make_shared<AuthenticationControlPassword_Passive>(identifier, decryptor, verifiers);
  };
}

AuthenticationControlPassword_Passive::AuthenticationControlPassword_Passive(std::wstring identifier, Decryptor decryptor,
                                                                             std::vector<SRPPasswordVerifier> verifiers)
    : m_identifier(std::move(identifier)), m_decryptor(std::move(decryptor)), m_verifiers(std::move(verifiers)) {}

void AuthenticationControlPassword_Passive::NextStep(Command command, Callback callback) {
  // A null command has nothing to check; Continue keeps the method open until the partner's
  // command arrives.
  const AuthenticateRetVal value = command ? Check(command) : AuthenticateRetVal::Continue;
  callback(MakeResult(value));
}

AuthenticateRetVal AuthenticationControlPassword_Passive::Check(const Command& command) const {
  // Size in bytes: a present text, empty or not, has its terminator.
  const auto [found, encrypted] = command->GetParamString(kControlPasswordParam, 1);
  if (found == 0) {
    oxhelper::LogText(L"AuthenticationControlPassword_Passive::NextStep: BCommand has no control password parameter", 200);
    return AuthenticateRetVal::Denied;
  }
  // An unset decryptor counts as a failed decryption. Calling an empty std::function would throw,
  // and this line lies outside the try block below.
  const std::optional<std::wstring> password = m_decryptor ? m_decryptor(encrypted) : std::nullopt;
  if (!password) {
    oxhelper::LogText(L"AuthenticationControlPassword_Passive::NextStep: control password decryption failed", 200);
    return AuthenticateRetVal::Denied;
  }
  if (password->empty()) {
    oxhelper::LogText(L"AuthenticationControlPassword_Passive::NextStep: decrypted control password is empty", 200);
    return AuthenticateRetVal::Denied;
  }
  try {
    // Each entry has its own salt, so the verifier must be computed again for each one. The first
    // match ends the loop: if the second of three entries matches, two verifiers are computed. An
    // empty list falls through to Denied.
    for (const SRPPasswordVerifier& stored : m_verifiers) {
      const oxhelper::CByteArrayWrapper computed = oxencrypt::SRP::CreatePasswordVerifier(stored.salt, m_identifier, *password);
      if (ConstantTimeEqual(computed, stored.verifier)) {
        oxhelper::LogText(L"AuthenticationControlPassword_Passive::NextStep: authentication OK", 100);
        return AuthenticateRetVal::Accepted;
      }
    }
  } catch (const std::exception& e) {
    // An exception at one entry ends the whole check with Error; the entries after it are not
    // tried.
    oxhelper::LogException(L"AuthenticationControlPassword_Passive::NextStep: ", e);
    return AuthenticateRetVal::Error;
  }
  oxhelper::LogText(L"AuthenticationControlPassword_Passive::NextStep: authentication denied", 100);
  return AuthenticateRetVal::Denied;
}

}  // namespace oxauthentication
