/*
 * Runs one inner method per verifier until one accepts. NextStep takes the next verifier, makes
 * its method and forwards the partner's commands to it; InnerAnswered passes Continue and Accepted
 * on and turns other answers into a move to the next verifier. A failed password thus stays hidden
 * from the caller while another can be tried. The object must be owned by a shared_ptr, since the
 * steps use shared_from_this and weak_from_this.
 */
#include "authentication/AuthenticationPasswordList_Passive.h"

#include "core/runtime/Logging.h"

namespace oxauthentication {

VerifierListMethodFactory AuthenticationPasswordList_Passive::CreateFactory(
    VerifierMethodFactory singlePasswordFactory, std::shared_ptr<IAuthenticationInfoStatisticsServer> statistics) {
  return [singlePasswordFactory = std::move(singlePasswordFactory), statistics = std::move(statistics)](
             const std::vector<SRPPasswordVerifier>& verifiers) -> std::shared_ptr<IAuthenticationMethodNew> {
    return std::make_shared<AuthenticationPasswordList_Passive>(singlePasswordFactory, verifiers, statistics);
  };
}

AuthenticationPasswordList_Passive::AuthenticationPasswordList_Passive(
    VerifierMethodFactory singlePasswordFactory, std::vector<SRPPasswordVerifier> verifiers,
    std::shared_ptr<IAuthenticationInfoStatisticsServer> statistics)
    : m_singlePasswordFactory(std::move(singlePasswordFactory)),
      m_verifiers(std::move(verifiers)),
      m_statistics(std::move(statistics)) {
  m_statistics->SetPasswordCount(static_cast<std::uint32_t>(m_verifiers.size()));
}

void AuthenticationPasswordList_Passive::NextStep(Command command, Callback callback) {
  // Keeps the list alive to the end of the step, even if the callback drops the last other owner.
  const std::shared_ptr<AuthenticationPasswordList_Passive> self = shared_from_this();
  switch (m_state) {
    case kTakeNext:
      if (m_next >= m_verifiers.size()) break;
      m_inner = m_singlePasswordFactory ? m_singlePasswordFactory(m_verifiers[m_next]) : nullptr;
      // Advanced before the method runs, so during a run m_next is one past the password in use.
      ++m_next;
      if (!m_inner) {
        oxhelper::LogText(L"AuthenticationPasswordList_Passive::NextStep: no method for the password", 300);
        m_state = kFinished;
        callback(MakeResult(AuthenticateRetVal::Error));
        return;
      }
      // Set before the method runs: it may answer at once, and InnerAnswered then changes the
      // state again.
      m_state = kRunning;
      ProgressStep(std::move(command), std::move(callback));
      return;
    case kRunning:
      ProgressStep(std::move(command), std::move(callback));
      return;
    case kFinished:
      callback(MakeResult(AuthenticateRetVal::Denied));
      return;
  }
  m_state = kFinished;
  callback(MakeResult(AuthenticateRetVal::Denied));
}

void AuthenticationPasswordList_Passive::ProgressStep(Command command, Callback callback) {
  // Held while it runs: its answer may replace or drop m_inner.
  const std::shared_ptr<IAuthenticationMethodNew> inner = m_inner;
  // The weak pointer avoids a cycle should the inner method keep the callback; if the list is
  // gone, the answer is dropped.
  inner->NextStep(std::move(command), [weak = weak_from_this(), callback = std::move(callback)](AuthenticateRetStructPtr result) {
    if (const std::shared_ptr<AuthenticationPasswordList_Passive> self = weak.lock()) {
      self->InnerAnswered(std::move(result), callback);
    }
  });
}

void AuthenticationPasswordList_Passive::InnerAnswered(AuthenticateRetStructPtr result, Callback callback) {
  switch (result->value) {
    case AuthenticateRetVal::Continue:
      callback(std::move(result));
      return;
    case AuthenticateRetVal::Accepted:
      m_state = kFinished;
      m_inner.reset();
      // When the first of two passwords has failed, m_next is 2 while the second runs, so index 1
      // is reported.
      m_statistics->SetAcceptedPasswordIndex(static_cast<std::uint32_t>(m_next - 1));
      callback(std::move(result));
      return;
    default:
      // The next password's first message (or the final denial) answers instead.
      m_state = kTakeNext;
      m_inner.reset();
      NextStep(nullptr, std::move(callback));
      return;
  }
}

}  // namespace oxauthentication
