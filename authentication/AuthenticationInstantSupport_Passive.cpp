/*
 * Runs one or two inner methods in turn, as a small state machine. The first NextStep starts the
 * primary method, and later ones pass their command to the method held in m_inner. Its answers
 * come back through InnerAnswered, which starts the secondary method, finishes, or hands Continue
 * to the caller. Once finished, further calls give Denied, even after an accepted login.
 */
#include "authentication/AuthenticationInstantSupport_Passive.h"

#include "core/runtime/Logging.h"

namespace oxauthentication {

MethodFactory AuthenticationInstantSupport_Passive::CreateFactory(MethodFactory primaryFactory,
                                                                  MethodFactory secondaryFactory) {
  return [primaryFactory = std::move(primaryFactory),
          secondaryFactory = std::move(secondaryFactory)]() -> std::shared_ptr<IAuthenticationMethodNew> {
    return std::make_shared<AuthenticationInstantSupport_Passive>(primaryFactory, secondaryFactory);
  };
}

AuthenticationInstantSupport_Passive::AuthenticationInstantSupport_Passive(MethodFactory primaryFactory,
                                                                           MethodFactory secondaryFactory)
    : m_primaryFactory(std::move(primaryFactory)), m_secondaryFactory(std::move(secondaryFactory)) {}

void AuthenticationInstantSupport_Passive::NextStep(Command command, Callback callback) {
  const std::shared_ptr<AuthenticationInstantSupport_Passive> self = shared_from_this();
  switch (m_state) {
    case kInitial:
      // The state is set before Start, because the inner method may answer within that call and
      // InnerAnswered reads the state. The command of this first step is not passed on; the inner
      // method begins with a null one.
      m_state = kPrimaryRunning;
      Start(m_primaryFactory, std::move(callback));
      return;
    case kPrimaryRunning:
    case kSecondaryRunning:
      RunAuthenticationMethod(std::move(command), std::move(callback));
      return;
    case kFinished:
      break;
  }
  callback(MakeResult(AuthenticateRetVal::Denied));
}

void AuthenticationInstantSupport_Passive::Start(const MethodFactory& factory, Callback callback) {
  // An empty factory and one that returns null both end in Error with the state finished, so
  // NextStep does not reach a null m_inner later.
  m_inner = factory ? factory() : nullptr;
  if (!m_inner) {
    oxhelper::LogText(L"AuthenticationInstantSupport_Passive::RunAuthenticationMethod: no method to run", 300);
    m_state = kFinished;
    callback(MakeResult(AuthenticateRetVal::Error));
    return;
  }
  RunAuthenticationMethod(nullptr, std::move(callback));
}

void AuthenticationInstantSupport_Passive::RunAuthenticationMethod(Command command, Callback callback) {
  // Held while it runs: its answer may replace or drop m_inner.
  const std::shared_ptr<IAuthenticationMethodNew> inner = m_inner;
  // The inner method may keep this callback and is itself owned by this object, so only a weak
  // pointer is captured to avoid a cycle.
  inner->NextStep(std::move(command), [weak = weak_from_this(), callback](AuthenticateRetStructPtr result) {
    if (const std::shared_ptr<AuthenticationInstantSupport_Passive> self = weak.lock()) {
      self->InnerAnswered(std::move(result), callback);
    }
  });
}

void AuthenticationInstantSupport_Passive::InnerAnswered(AuthenticateRetStructPtr result, Callback callback) {
  // The caller does not see this Accepted; it gets the answers of the secondary method instead.
  // Without a secondary factory the Accepted falls through and finishes the login.
  if (m_state == kPrimaryRunning && m_secondaryFactory && result->value == AuthenticateRetVal::Accepted) {
    m_state = kSecondaryRunning;
    Start(m_secondaryFactory, std::move(callback));
    return;
  }
  // Continue leaves the state and m_inner as they are, so the next command reaches the same
  // method.
  if (result->value != AuthenticateRetVal::Continue) {
    m_state = kFinished;
    m_inner.reset();
    if (result->value == AuthenticateRetVal::Denied || result->value == AuthenticateRetVal::Accepted) {
      oxhelper::LogText(std::wstring(L"AuthenticationInstantSupport_Passive::RunAuthenticationMethod: authentication was ") +
                            (result->value == AuthenticateRetVal::Denied ? L"denied" : L"successful"),
                        100);
    }
  }
  callback(std::move(result));
}

}  // namespace oxauthentication
