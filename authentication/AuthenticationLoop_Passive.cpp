/*
 * Runs attempts one after another until one ends with something other than Denied or no retry is
 * left. A null command makes NextStep create an attempt; other commands go to the current one
 * through Continue. The callback there counts a denial and starts the next attempt at once, so its
 * first answer reaches the caller in place of the denial. The failure count lives in the block
 * information, not in this object.
 */
#include "authentication/AuthenticationLoop_Passive.h"

#include "core/runtime/Logging.h"

namespace oxauthentication {

std::function<std::shared_ptr<IAuthenticationMethodNew>()> AuthenticationLoop_Passive::CreateFactory(
    AttemptFactory attemptFactory, std::shared_ptr<IBlockConnectionInformation> blockInformation,
    std::shared_ptr<IAuthenticationInfoStatisticsServer> statistics) {
  return [attemptFactory = std::move(attemptFactory), blockInformation = std::move(blockInformation),
          statistics = std::move(statistics)]() -> std::shared_ptr<IAuthenticationMethodNew> {
    return std::make_shared<AuthenticationLoop_Passive>(attemptFactory, blockInformation, statistics);
  };
}

AuthenticationLoop_Passive::AuthenticationLoop_Passive(AttemptFactory attemptFactory,
                                                       std::shared_ptr<IBlockConnectionInformation> blockInformation,
                                                       std::shared_ptr<IAuthenticationInfoStatisticsServer> statistics)
    : m_attemptFactory(std::move(attemptFactory)),
      m_blockInformation(std::move(blockInformation)),
      m_statistics(std::move(statistics)) {
  m_statistics->SetMaxAttempts(m_blockInformation->GetMaxAttempts());
}

void AuthenticationLoop_Passive::NextStep(Command command, Callback callback) {
  const std::shared_ptr<AuthenticationLoop_Passive> self = shared_from_this();
  const std::uint32_t failed = m_blockInformation->GetFailedAttempts();
  const std::uint32_t max = m_blockInformation->GetMaxAttempts();
  // Failures may already be counted when this object is made. The check also protects the unsigned
  // subtraction below: 6 failures of 5 would wrap to 4294967295 remaining attempts.
  if (failed >= max) {
    callback(MakeResult(AuthenticateRetVal::Denied));
    return;
  }
  if (!command) {
    // Retry type 0 marks an attempt that follows no failure here. A further null command replaces
    // the current attempt with a new one.
    if (!NewAttempt(0, max - failed)) {
      callback(MakeResult(AuthenticateRetVal::Error));
      return;
    }
  } else if (!m_attempt) {
    // The partner's commands answer a challenge; none was sent yet.
    oxhelper::LogText(L"AuthenticationLoop_Passive::NextStep: command received before the first challenge", 300);
    callback(MakeResult(AuthenticateRetVal::Error));
    return;
  }
  Continue(std::move(command), std::move(callback));
}

bool AuthenticationLoop_Passive::NewAttempt(AddRetryInfoType retryInfoType, std::uint32_t remaining) {
  m_attempt = m_attemptFactory ? m_attemptFactory(retryInfoType, remaining) : nullptr;
  if (!m_attempt) {
    oxhelper::LogText(L"AuthenticationLoop_Passive::NextStep: no attempt created", 300);
    return false;
  }
  // Closes the statistics of the previous try before the new attempt runs and records its own
  // values.
  m_statistics->NewTry();
  return true;
}

void AuthenticationLoop_Passive::Continue(Command command, Callback callback) {
  // Held while the attempt runs: a retry replaces m_attempt from inside this call.
  const std::shared_ptr<IAuthenticationMethodLoop> attempt = m_attempt;
  std::weak_ptr<AuthenticationLoop_Passive> weak = weak_from_this();
  // The attempt is owned by this object and may keep the callback, so the loop is captured weakly.
  // If the loop is gone, the answer is dropped.
  attempt->NextStep(std::move(command), [weak, callback](AuthenticateRetStructPtr result, IAuthenticationMethodLoop::LoopData loopData) {
    const std::shared_ptr<AuthenticationLoop_Passive> self = weak.lock();
    if (!self) return;
    // Only Denied counts as a failed attempt; the other results go to the caller unchanged.
    if (result->value == AuthenticateRetVal::Denied) {
      self->m_blockInformation->AddFailedAttempt();
      const std::uint32_t failed = self->m_blockInformation->GetFailedAttempts();
      const std::uint32_t max = self->m_blockInformation->GetMaxAttempts();
      // The count is read after the increment. With 5 allowed, the second failure gives 2 < 5 and
      // a new attempt with 3 remaining; the fifth gives 5 < 5, which is false, and the caller gets
      // Denied.
      if (!loopData.noRetry && failed < max) {
        if (!self->NewAttempt(loopData.retryInfoType, max - failed)) {
          callback(MakeResult(AuthenticateRetVal::Error));
          return;
        }
        // The null command makes the new attempt take its opening step, since the partner cannot
        // answer a challenge it has not yet received.
        self->Continue(nullptr, callback);
        return;
      }
    }
    callback(std::move(result));
  });
}

}  // namespace oxauthentication
