/*
 * Plays the device's part of an SRP password check as a small state machine. NextStep picks a
 * handler by m_step and passes its result to the callback before it returns. ReceiveClientData
 * derives the device's secret from the partner's public value and keeps it in m_serverSecret,
 * where VerifyClientSecret finds it for the comparison. Each handler first sets m_step to
 * Step_Failed and moves it on only after success, so the calls must come in order and a failed
 * exchange cannot be resumed.
 */
#include "authentication/CAuthenticationSRP_Passive.h"

#include <boost/format.hpp>

#include <exception>

#include "authentication/VerifyTokenDigest.h"
#include "core/runtime/Logging.h"
#include "encryption/crypto/SRP.h"

namespace oxauthentication {

namespace {

constexpr std::uint8_t kClientPublicParam = 19;
constexpr std::uint8_t kServerPublicParam = 20;
constexpr std::uint8_t kSaltParam = 21;
constexpr std::uint8_t kClientSecretParam = 22;

// Joins the log line and the Error result, so a handler can leave with one return statement.
AuthenticateRetStructPtr Failure(const wchar_t* text) {
  oxhelper::LogText(text, 300);
  return MakeResult(AuthenticateRetVal::Error);
}

}  // namespace

std::function<std::shared_ptr<CAuthenticationSRP_Passive>()> CAuthenticationSRP_Passive::CreateFactory(
    const SRPPasswordVerifier& verifier) {
  // The lambda holds its own copy of the verifier, so the factory may outlive the caller's object.
  // Each call makes a fresh instance, as an instance cannot go back to Step_Start.
  return [verifier] { return std::make_shared<CAuthenticationSRP_Passive>(verifier); };
}

std::function<std::shared_ptr<CAuthenticationSRP_Passive>(const SRPPasswordVerifier&)>
CAuthenticationSRP_Passive::CreateFactory() {
  // Here the verifier is chosen per call, for callers that learn it only when the exchange begins.
  return [](const SRPPasswordVerifier& verifier) { return std::make_shared<CAuthenticationSRP_Passive>(verifier); };
}

// Empty values are accepted here and refused in Start, so the caller learns of them through the
// callback like any other failure.
CAuthenticationSRP_Passive::CAuthenticationSRP_Passive(const SRPPasswordVerifier& verifier)
    : m_verifier(verifier.verifier), m_salt(verifier.salt) {}

void CAuthenticationSRP_Passive::NextStep(Command command, IAuthenticationMethod::Callback callback) {
  // Naming the callback type selects the other overload. Passing on just the front command loses
  // nothing, since a step of this class sends at most one.
  NextStep(std::move(command), IAuthenticationMethodNew::Callback([callback](AuthenticateRetStructPtr result) {
             callback(result->value, result->outCommands.empty() ? nullptr : result->outCommands.front());
           }));
}

void CAuthenticationSRP_Passive::NextStep(Command command, IAuthenticationMethodNew::Callback callback) {
  AuthenticateRetStructPtr result;
  switch (m_step) {
    case Step_Start:
      result = Start();
      break;
    case Step_Receive_ClientData:
      result = ReceiveClientData(command);
      break;
    case Step_Receive_VerifyClientSecret:
      result = VerifyClientSecret(command);
      break;
    // Step_Done and Step_Failed end up here too, so a further call after the verdict gets Error
    // and no second guess.
    default:
      oxhelper::LogFormatted(boost::wformat(L"CAuthenticationSRP_Passive, invalid step %1%") % m_step, 300);
      result = MakeResult(AuthenticateRetVal::Error);
      break;
  }
  callback(std::move(result));
}

AuthenticateRetStructPtr CAuthenticationSRP_Passive::Start() {
  m_step = Step_Failed;
  if (m_verifier.IsEmpty() || m_salt.IsEmpty()) {
    return Failure(L"CAuthenticationSRP_Passive, Step_Start: PasswordVerifier/Salt empty!");
  }
  m_step = Step_Receive_ClientData;
  // Continue without a command to send: the partner speaks first, and its message is the input of
  // the next call.
  return MakeResult(AuthenticateRetVal::Continue);
}

AuthenticateRetStructPtr CAuthenticationSRP_Passive::ReceiveClientData(const Command& command) {
  // Set before any check, so each early return below leaves the exchange failed without having to
  // say so.
  m_step = Step_Failed;
  if (!command) return Failure(L"CAuthenticationSRP_Passive, Step_Receive_ClientData: cmdIn empty!");
  const oxhelper::CByteArrayWrapper clientPublic = command->GetParamByteArrayWrapper(kClientPublicParam);
  if (clientPublic.IsEmpty()) return Failure(L"CAuthenticationSRP_Passive, Step_Receive_ClientData: clientData empty!");
  oxhelper::CByteArrayWrapper serverPublic;
  oxhelper::CByteArrayWrapper serverSecret;
  bool created = false;
  try {
    created = oxencrypt::SRP::CreateChallengeAndSecret(clientPublic, m_verifier, serverPublic, serverSecret);
  } catch (const std::exception& e) {  // a random source without seed
    // The exception ends here as a log line; created is still false, so the next test turns it
    // into an Error result.
    oxhelper::LogException(L"CAuthenticationSRP_Passive, Step_Receive_ClientData:", e);
  }
  if (!created) return Failure(L"CAuthenticationSRP_Passive, Step_Receive_ClientData: CreateChallengeAndSecret failed!");
  m_serverSecret = serverSecret;
  std::shared_ptr<oxhelper::BCommand> answer = MakeAuthenticationCommand();
  answer->AddParam(kServerPublicParam, serverPublic);
  // The partner needs the salt to derive its secret from the password, so it travels with the
  // public value.
  answer->AddParam(kSaltParam, m_salt);
  // Moved on last, when the secret is stored and the answer is complete.
  m_step = Step_Receive_VerifyClientSecret;
  return std::make_unique<AuthenticateRetStruct>(AuthenticateRetVal::Continue, std::move(answer));
}

AuthenticateRetStructPtr CAuthenticationSRP_Passive::VerifyClientSecret(const Command& command) {
  m_step = Step_Failed;
  if (!command) return Failure(L"CAuthenticationSRP_Passive, Step_Receive_VerifyClientSecret: cmdIn empty!");
  const oxhelper::CByteArrayWrapper clientSecret = command->GetParamByteArrayWrapper(kClientSecretParam);
  if (clientSecret.IsEmpty()) {
    return Failure(L"CAuthenticationSRP_Passive, Step_Receive_VerifyClientSecret: clientSecret empty!");
  }
  if (m_serverSecret.IsEmpty()) return MakeResult(AuthenticateRetVal::Error);
  // By now neither secret is empty, so two empty arrays cannot pass as equal; this test also gives
  // the comparison below arrays of the same length.
  if (clientSecret.GetSize() != m_serverSecret.GetSize()) {
    return Failure(L"CAuthenticationSRP_Passive, Step_Receive_VerifyClientSecret: clientSecret.len!=serverSecret.len");
  }
  if (!ConstantTimeEqual(clientSecret, m_serverSecret)) {
    return Failure(L"CAuthenticationSRP_Passive, Step_Receive_VerifyClientSecret: clientSecret!=serverSecret");
  }
  // The one place that reaches Step_Done, and the one that yields Accepted.
  m_step = Step_Done;
  return MakeResult(AuthenticateRetVal::Accepted);
}

}  // namespace oxauthentication
