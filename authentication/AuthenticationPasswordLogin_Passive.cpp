/*
 * Selects one kind of password from the partner's first command and then relays the exchange to
 * the method made for it. Initialize picks the kind, Enter records it and makes the inner method,
 * RunAuthenticationMethod forwards the commands, and the inner answers return through Answer to
 * InnerAnswered. There a failed dynamic password switches to the fixed list without an answer of
 * its own, and a final result ends the method. m_state and m_inner belong together: in the four
 * password states m_inner is set when a step arrives. The object must be owned by a shared_ptr.
 */
#include "authentication/AuthenticationPasswordLogin_Passive.h"

#include <boost/format.hpp>

#include "core/runtime/Logging.h"

namespace oxauthentication {

namespace {

constexpr std::uint8_t kPasswordAnswerParam = 1;
constexpr std::uint8_t kPasswordLoginControlParam = 13;

// Takes the value of State, which is one above the kind reported to the statistics: state 3 is
// "predefined password" here but kind 2 there.
const wchar_t* KindWord(std::int32_t state) {
  switch (state) {
    case 2:
      return L"control password";
    case 3:
      return L"predefined password";
    case 4:
      return L"dynamic password";
    case 5:
      return L"fixed password";
    default:
      return L"unknown";
  }
}

}  // namespace

MethodFactory AuthenticationPasswordLogin_Passive::CreateFactory(
    VerifierMethodFactory predefinedFactory, VerifierMethodFactory dynamicFactory,
    VerifierListMethodFactory fixedListFactory, VerifierListMethodFactory controlFactory,
    std::shared_ptr<const IPasswordAccess> passwordAccess, std::shared_ptr<IAuthenticationInfoStatisticsServer> statistics) {
  return [=]() -> std::shared_ptr<IAuthenticationMethodNew> {
    return std::make_shared<AuthenticationPasswordLogin_Passive>(predefinedFactory, dynamicFactory, fixedListFactory,
                                                                 controlFactory, passwordAccess, statistics);
  };
}

AuthenticationPasswordLogin_Passive::AuthenticationPasswordLogin_Passive(
    VerifierMethodFactory predefinedFactory, VerifierMethodFactory dynamicFactory,
    VerifierListMethodFactory fixedListFactory, VerifierListMethodFactory controlFactory,
    std::shared_ptr<const IPasswordAccess> passwordAccess, std::shared_ptr<IAuthenticationInfoStatisticsServer> statistics)
    : m_predefinedFactory(std::move(predefinedFactory)),
      m_dynamicFactory(std::move(dynamicFactory)),
      m_fixedListFactory(std::move(fixedListFactory)),
      m_controlFactory(std::move(controlFactory)),
      m_passwordAccess(std::move(passwordAccess)),
      m_statistics(std::move(statistics)) {}

void AuthenticationPasswordLogin_Passive::NextStep(Command command, Callback callback) {
  // Holds the object until the step returns, since a callback may release the last other owner.
  const std::shared_ptr<AuthenticationPasswordLogin_Passive> self = shared_from_this();
  switch (m_state) {
    case kInitial:
      Initialize(std::move(command), std::move(callback));
      return;
    case kControlPassword:
    case kPredefinedPassword:
    case kDynamicPassword:
    case kFixedPasswords:
      RunAuthenticationMethod(std::move(command), std::move(callback));
      return;
    case kFinished:
      break;
  }
  callback(MakeResult(AuthenticateRetVal::Denied));
}

void AuthenticationPasswordLogin_Passive::Initialize(Command command, Callback callback) {
  // The state stays kInitial, so the first real command still makes the choice.
  if (!command) {
    callback(MakeResult(AuthenticateRetVal::Continue));
    return;
  }
  // Tested first, so a command carrying both parameters is treated as a control password.
  if (command->HasParam(kPasswordLoginControlParam)) {
    if (!Enter(kControlPassword, std::nullopt, callback)) return;
    const std::shared_ptr<IAuthenticationMethodNew> inner = m_inner;
    // The control method is given the partner's command, which already carries the control
    // parameter; the other kinds are started with a null command.
    InitializeMethod(inner, std::move(command), Answer(std::move(callback)));
    return;
  }
  if (!command->HasParam(kPasswordAnswerParam)) {
    oxhelper::LogText(
        L"AuthenticationPasswordLogin_Passive::Initialize: BCommand has no control password or authentication response "
        L"parameter",
        200);
    m_state = kFinished;
    callback(MakeResult(AuthenticateRetVal::Error));
    return;
  }
  const std::optional<SRPPasswordVerifier> predefined =
      m_passwordAccess ? m_passwordAccess->GetPredefinedPassword() : std::nullopt;
  // Asked only when there is no predefined password, so at most one of the two is set.
  const std::optional<SRPPasswordVerifier> dynamic =
      predefined || !m_passwordAccess ? std::nullopt : m_passwordAccess->GetDynamicPassword();
  bool entered = false;
  if (predefined) {
    entered = Enter(kPredefinedPassword, predefined, callback);
  } else if (dynamic) {
    entered = Enter(kDynamicPassword, dynamic, callback);
  } else {
    // Neither single password exists. Even an empty fixed list goes through its method, which then
    // gives the answer.
    entered = Enter(kFixedPasswords, std::nullopt, callback);
  }
  // The new method sends the first password-try message.
  if (entered) RunAuthenticationMethod(nullptr, std::move(callback));
}

// The callback is used only on failure, and then the step is already answered: a caller that gets
// false must not call it again. The verifier must be set for the predefined and dynamic states,
// which dereference it.
bool AuthenticationPasswordLogin_Passive::Enter(State state, const std::optional<SRPPasswordVerifier>& verifier,
                                                const Callback& callback) {
  m_state = state;
  // The states start at 2 and the kinds at 1: kDynamicPassword, 4, is reported as 3. After a
  // fallback from the dynamic password the kind is reported again, as 4.
  m_statistics->SetPasswordKind(state - 1);
  // Read when the state is entered, not when the login is made, so a fallback sees the list as it
  // is at that moment. Without password access the list is empty.
  const auto fixed = [this] {
    return m_passwordAccess ? m_passwordAccess->GetFixedPasswords() : std::vector<SRPPasswordVerifier>{};
  };
  switch (state) {
    case kControlPassword:
      m_inner = m_controlFactory ? m_controlFactory(fixed()) : nullptr;
      break;
    case kPredefinedPassword:
      m_inner = m_predefinedFactory ? m_predefinedFactory(*verifier) : nullptr;
      break;
    case kDynamicPassword:
      m_inner = m_dynamicFactory ? m_dynamicFactory(*verifier) : nullptr;
      break;
    default:
      m_inner = m_fixedListFactory ? m_fixedListFactory(fixed()) : nullptr;
      break;
  }
  if (m_inner) return true;
  oxhelper::LogFormatted(
      boost::wformat(L"AuthenticationPasswordLogin_Passive::Initialize: no method for the %1%") % KindWord(state), 300);
  m_state = kFinished;
  callback(MakeResult(AuthenticateRetVal::Error));
  return false;
}

// Routes an inner answer through InnerAnswered before the caller sees it. The weak pointer avoids
// a cycle should the inner method store the callback; once the login is gone, the answer is
// dropped.
AuthenticationPasswordLogin_Passive::Callback AuthenticationPasswordLogin_Passive::Answer(Callback callback) {
  return [weak = weak_from_this(), callback = std::move(callback)](AuthenticateRetStructPtr result) {
    if (const std::shared_ptr<AuthenticationPasswordLogin_Passive> self = weak.lock()) {
      self->InnerAnswered(std::move(result), callback);
    }
  };
}

void AuthenticationPasswordLogin_Passive::RunAuthenticationMethod(Command command, Callback callback) {
  // Held while it runs: its answer may replace or drop m_inner.
  const std::shared_ptr<IAuthenticationMethodNew> inner = m_inner;
  inner->NextStep(std::move(command), Answer(std::move(callback)));
}

void AuthenticationPasswordLogin_Passive::InnerAnswered(AuthenticateRetStructPtr result, Callback callback) {
  const bool failed = result->value == AuthenticateRetVal::Error || result->value == AuthenticateRetVal::Denied;
  // Both an error and a denial of the dynamic password lead on to the fixed ones. Enter replaces
  // m_inner here, and the caller receives the first message of the new method in place of the
  // failure.
  if (m_state == kDynamicPassword && failed) {
    if (Enter(kFixedPasswords, std::nullopt, callback)) RunAuthenticationMethod(nullptr, std::move(callback));
    return;
  }
  // A wrong predefined password arrives as an error, which the attempt loop
  // would not count: it is a denial, so that guessing it ends in a block.
  if (m_state == kPredefinedPassword && result->value == AuthenticateRetVal::Error) {
    result->value = AuthenticateRetVal::Denied;
  }
  // Logged before the state changes, as KindWord would give "unknown" for kFinished.
  if (result->value == AuthenticateRetVal::Denied || result->value == AuthenticateRetVal::Accepted) {
    oxhelper::LogFormatted(
        boost::wformat(L"AuthenticationPasswordLogin_Passive::RunAuthenticationMethod: authentication using %1% was %2%") %
            KindWord(m_state) % (result->value == AuthenticateRetVal::Accepted ? L"successful" : L"denied"),
        100);
  }
  // Any final result closes the login: later steps reach the Denied at the end of NextStep. This
  // is done before the callback, which may already start another step.
  if (result->value != AuthenticateRetVal::Continue) {
    m_state = kFinished;
    m_inner.reset();
  }
  callback(std::move(result));
}

}  // namespace oxauthentication
