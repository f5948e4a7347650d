/*
 * Drives one command through its tries. Start posts Send to the strand, SendOnce gives the sender
 * a wrapped handler, and the answer returns through AckHandler to HandleRetry, which resends,
 * starts the delay that ends in HandleTimer, or calls the completion. Wrapped handlers hold the
 * handle weakly, so someone else must own it while an answer is awaited; the posts of Start and
 * PostCancel and the delay's wait hold it strongly.
 */
#include "core/commands/RetryHandle.h"

#include "core/commands/RCommandErrorCategory.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"

#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/time_formatters.hpp>
#include <boost/format.hpp>

#include <exception>
#include <utility>

namespace oxhelper {
namespace {

// "<category>:<value>", as the resend lines show an error.
std::wstring ErrorText(const boost::system::error_code& ec) {
  return StringToWString(ec.category().name()) + L":" + std::to_wstring(ec.value());
}

}  // namespace

RetryHandle::RetryHandleScopeGuard::~RetryHandleScopeGuard() {
  // AckHandler has disarmed the guard of an answered try, so releasing that handler stays silent.
  if (!m_armed.exchange(false)) return;
  std::shared_ptr<RetryHandle> handle = m_handle.lock();
  if (!handle) return;
  // The sender dropped the acknowledgement handler without calling it.
  std::weak_ptr<RetryHandle> weak = handle;
  // The drop can happen on any thread, even inside SendOnce, so the report is posted to the
  // strand. An exception leaving a destructor would end the process, hence the catch.
  try {
    boost::asio::post(handle->m_strand, [weak]() {
      RetryHandle::AckHandler(oxrcmd::MakeRCommandError(oxrcmd::Error_Unknown), BCommand(), weak, nullptr);
    });
  } catch (const std::exception& e) {
    LogException(L"RetryHandle::RetryHandleScopeGuard", e);
  }
}

bool RetryHandle::RetryHandleScopeGuard::Disarm() {
  const bool wasArmed = m_armed.exchange(false);
  m_handle.reset();
  return wasArmed;
}

RetryHandle::RetryHandle(SendFunction send, std::uint32_t targetId, const BCommand& command,
                         CompletionHandler completion, std::int32_t retries, boost::asio::io_context& service,
                         const boost::posix_time::time_duration& delay, DeadlineTimerFactory timers)
    : m_targetId(targetId),
      m_command(command),
      m_completion(std::move(completion)),
      m_retries(retries),
      m_send(std::move(send)),
      m_strand(boost::asio::make_strand(service)),
      m_delay(delay),
      m_timer(MakeDeadlineTimer(service, timers)) {}

RetryHandle::~RetryHandle() {
  // Still set only if HandleRetry has not taken it. The completion gets a null handle because
  // shared_from_this no longer works here.
  CompletionHandler completion = std::move(m_completion);
  m_completion = nullptr;
  if (!completion) return;
  try {
    completion(oxrcmd::MakeRCommandError(oxrcmd::Error_Cancel), BCommand(), nullptr);
  } catch (const std::exception& e) {
    LogException(L"RetryHandle: completion at destruction", e);
  }
}

void RetryHandle::Start() {
  std::shared_ptr<RetryHandle> self = shared_from_this();
  boost::asio::post(m_strand, [self]() { self->Send(); });
}

void RetryHandle::PostCancel() {
  std::shared_ptr<RetryHandle> self = shared_from_this();
  boost::asio::post(m_strand, [self]() { self->Cancel(); });
}

void RetryHandle::Send() {
  // A handle cancelled before its first try does not send; it completes with
  // "Cancel" when it is released.
  if (m_cancelled) return;
  SendOnce();
}

void RetryHandle::SendOnce() {
  std::weak_ptr<RetryHandle> weak = weak_from_this();
  auto guard = std::make_shared<RetryHandleScopeGuard>(weak);
  Strand strand = m_strand;
  AckHandlerFunction wrapped = [strand, weak, guard](const boost::system::error_code& ec, const BCommand& reply) {
    // The posted call keeps the guard alive until AckHandler disarms it. Without that capture, a
    // sender releasing its handler right after calling it would trigger a false "Unknown error".
    boost::asio::post(strand, [ec, reply, weak, guard]() { RetryHandle::AckHandler(ec, reply, weak, guard); });
  };
  // With an empty send function the wrapped handler dies when this method returns, and its guard
  // reports the try as failed with RCommand:5.
  if (m_send) m_send(m_targetId, m_command, std::move(wrapped));
}

void RetryHandle::Cancel() {
  // No completion is called here. A try in flight still ends with its own outcome, but without a
  // resend.
  m_cancelled = true;
  m_timer->Cancel();
}

void RetryHandle::AckHandler(const boost::system::error_code& ec, const BCommand& reply,
                             const std::weak_ptr<RetryHandle>& handle,
                             const std::shared_ptr<RetryHandleScopeGuard>& guard) {
  if (guard) {
    // A sender that calls one handler twice must not start a second round of resends.
    if (!guard->Disarm()) {
      LogText(L"RetryHandle::AckHandler: acknowledgement handler called more than once, ignored", 200);
      return;
    }
  } else {
    LogText(L"RetryHandle::AckHandler: got fired by Scopeguard, this should never happen! You got saved by the "
            L"safety net",
            400);
  }
  // The locked pointer keeps the handle alive through HandleRetry, whose completion may remove it
  // from RetryLogic's set.
  if (std::shared_ptr<RetryHandle> self = handle.lock()) self->HandleRetry(ec, reply);
}

void RetryHandle::HandleRetry(const boost::system::error_code& ec, const BCommand& reply) {
  if (ec) {
    // With 2 retries, a command that keeps failing with retryable errors is sent three times: the
    // count goes 2, 1, 0, and the third failure reaches the completion. The test is against zero,
    // so a negative count does not stop the resends.
    if (m_retries != 0 && ShouldRetry(ec, reply) && !m_cancelled) {
      if (m_delay <= boost::posix_time::time_duration(0, 0, 0)) {
        if (GetLogLevel() <= 100)
          LogFormatted(boost::wformat(L"RetryHandle::HandleRetry(): Trying resend to %1% failed with error %2%, "
                                      L"retrying (%3% retries remaining) BCmd: %4%") %
                           m_targetId % ErrorText(ec) % m_retries % m_command.ToString(),
                       100);
        --m_retries;
        // Resends bypass Send, so an override of Send does not see them.
        SendOnce();
        return;
      }
      if (GetLogLevel() <= 100)
        LogFormatted(boost::wformat(L"RetryHandle::HandleRetry(): Trying resend to %1% failed with error %2%, "
                                    L"waiting %3% (%4% retries remaining) BCmd: %5%") %
                         m_targetId % ErrorText(ec) %
                         StringToWString(boost::posix_time::to_simple_string(m_delay)) % m_retries %
                         m_command.ToString(),
                     100);
      // The wait owns the handle, so it survives the delay even if RetryLogic has let it go. The
      // count drops only when HandleTimer resends.
      std::shared_ptr<RetryHandle> self = shared_from_this();
      AsyncWaitOn(*m_timer, m_delay, m_strand,
                  [self](const boost::system::error_code& waitError) { self->HandleTimer(waitError); });
      return;
    }
    if (GetLogLevel() <= 100)
      LogFormatted(boost::wformat(L"RetryHandle::HandleRetry(): Trying resend to %1% failed with error %2%, "
                                  L"not retrying (%3% retries would remain) BCmd: %4%") %
                       m_targetId % ErrorText(ec) % m_retries % m_command.ToString(),
                   100);
  }
  // A moved-from std::function has an unspecified state, so the member is emptied explicitly; the
  // destructor then finds nothing left to report.
  CompletionHandler completion = std::move(m_completion);
  m_completion = nullptr;
  if (completion) completion(ec, reply, shared_from_this());
}

void RetryHandle::HandleTimer(const boost::system::error_code& ec) {
  // Returning releases the wait's reference; if it was the last one, the destructor completes with
  // "Cancel".
  if (ec || m_cancelled) return;
  if (GetLogLevel() <= 100)
    LogFormatted(boost::wformat(L"RetryHandle::HandleTimer(): Resending to %1%, Bcmd: %2%, (%3% retries remaining)") %
                     m_targetId % m_command.ToString() % m_retries,
                 100);
  --m_retries;
  SendOnce();
}

}  // namespace oxhelper
