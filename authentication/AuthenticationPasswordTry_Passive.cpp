/*
 * Wraps one SRP method so that its first answer is preceded by the message announcing a new
 * password try. NextStep sends the first command through Start, which adds the announcement, and
 * later ones through Progress, which watches for the final result. After that result the SRP
 * method is no longer called and further steps are denied. The object must be owned by a
 * shared_ptr, because Progress refers to it weakly.
 */
#include "authentication/AuthenticationPasswordTry_Passive.h"

#include <boost/format.hpp>

#include "core/runtime/Logging.h"

namespace oxauthentication {

namespace {

constexpr std::uint8_t kTryBeginsParam = 23;
constexpr std::uint8_t kIdentifierParam = 24;

}  // namespace

VerifierMethodFactory AuthenticationPasswordTry_Passive::CreateFactory(VerifierMethodFactory srpFactory,
                                                                       const std::wstring& identifier) {
  return [srpFactory = std::move(srpFactory),
          identifier](const SRPPasswordVerifier& verifier) -> std::shared_ptr<IAuthenticationMethodNew> {
    std::shared_ptr<IAuthenticationMethodNew> srp = srpFactory ? srpFactory(verifier) : nullptr;
    // No try is made without an SRP method, so m_srp is set in the methods made here; the caller
    // has to handle the null.
    if (!srp) return nullptr;
    return std::make_shared<AuthenticationPasswordTry_Passive>(std::move(srp), identifier);
  };
}

AuthenticationPasswordTry_Passive::AuthenticationPasswordTry_Passive(std::shared_ptr<IAuthenticationMethodNew> srp,
                                                                     std::wstring identifier)
    : m_srp(std::move(srp)), m_identifier(std::move(identifier)) {}

void AuthenticationPasswordTry_Passive::NextStep(Command command, Callback callback) {
  switch (m_state) {
    case kNotStarted:
      Start(std::move(command), std::move(callback));
      return;
    case kStarted:
      Progress(std::move(command), std::move(callback));
      return;
    case kFinished:
      break;
  }
  callback(MakeResult(AuthenticateRetVal::Denied));
}

// Started and finished can be entered from the first two states, while finished can only be kept.
// A refused change is logged and ends the try: 2 -> 1 stays at 2, and 0 -> 0 goes to 2.
void AuthenticationPasswordTry_Passive::ChangeState(State next) {
  const bool allowed = m_state == kFinished ? next == kFinished : (next == kStarted || next == kFinished);
  if (!allowed) {
    oxhelper::LogFormatted(boost::wformat(L"AuthenticationPasswordTry_Passive: invalid transition: %1% -> %2%") %
                               static_cast<int>(m_state) % static_cast<int>(next),
                           70);
    next = kFinished;
  }
  m_state = next;
}

void AuthenticationPasswordTry_Passive::Start(Command command, Callback callback) {
  // Changed before the SRP method runs: if it answers at once and the callback starts the next
  // step, that step must go to Progress and not announce the try twice.
  ChangeState(kStarted);
  const std::shared_ptr<IAuthenticationMethodNew> srp = m_srp;
  // Captures the identifier by value instead of the object, so the announcement does not depend on
  // the try still existing.
  srp->NextStep(std::move(command), [identifier = m_identifier, callback = std::move(callback)](AuthenticateRetStructPtr result) {
    std::shared_ptr<oxhelper::BCommand> tryBegins = MakeAuthenticationCommand();
    tryBegins->AddParamByte(kTryBeginsParam, 1);
    tryBegins->AddParamString(kIdentifierParam, identifier);
    // Put in front, since the partner must see the announcement before the SRP data: [A] becomes
    // [announcement, A].
    result->outCommands.insert(result->outCommands.begin(), std::move(tryBegins));
    callback(std::move(result));
  });
}

void AuthenticationPasswordTry_Passive::Progress(Command command, Callback callback) {
  const std::shared_ptr<IAuthenticationMethodNew> srp = m_srp;
  srp->NextStep(std::move(command), [weak = weak_from_this(), callback = std::move(callback)](AuthenticateRetStructPtr result) {
    const std::shared_ptr<AuthenticationPasswordTry_Passive> self = weak.lock();
    if (!self) return;
    // Finished before the callback, so a step started from inside it is already denied.
    if (result->value != AuthenticateRetVal::Continue) self->ChangeState(kFinished);
    callback(std::move(result));
  });
}

}  // namespace oxauthentication
