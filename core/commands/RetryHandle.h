#pragma once
// One command sent with a number of retries and a delay between tries. The
// send function gets an acknowledgement handler per try; when the try fails
// with an error that ShouldRetry accepts, the command is sent again (at once,
// or after the delay), until no retries remain. The completion handler runs
// exactly once: with the outcome of the last try, or with "RCommand" 3
// ("Cancel") when the handle is destroyed before that.
//
// All state changes run on the handle's strand. Every acknowledgement handler
// given out carries a scope guard: when the sender drops it without calling
// it, the guard reports "RCommand" 5 ("Unknown error") in its place.

#include "core/commands/BCommand.h"
#include "core/runtime/DeadlineTimer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace oxhelper {

class RetryHandle : public std::enable_shared_from_this<RetryHandle> {
 public:
  // (error code, reply).
  using AckHandlerFunction = std::function<void(const boost::system::error_code&, const BCommand&)>;
  // (target ID, command, acknowledgement handler).
  using SendFunction = std::function<void(std::uint32_t, const BCommand&, AckHandlerFunction)>;
  // (error code, reply, handle); the handle is null when it completes at its destruction.
  using CompletionHandler =
      std::function<void(const boost::system::error_code&, const BCommand&, std::shared_ptr<RetryHandle>)>;
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  // Travels with every acknowledgement handler of one try.
  class RetryHandleScopeGuard {
   public:
    explicit RetryHandleScopeGuard(std::weak_ptr<RetryHandle> handle) : m_handle(std::move(handle)) {}
    RetryHandleScopeGuard(const RetryHandleScopeGuard&) = delete;
    RetryHandleScopeGuard& operator=(const RetryHandleScopeGuard&) = delete;
    // Still armed and the handle alive: reports "RCommand" 5 on the handle's strand.
    ~RetryHandleScopeGuard();
    // Forgets the handle; true when the guard was still armed.
    bool Disarm();

   private:
    std::weak_ptr<RetryHandle> m_handle;
    std::atomic<bool> m_armed{true};
  };

  // Timers come from the factory, the default factory when empty.
  RetryHandle(SendFunction send, std::uint32_t targetId, const BCommand& command, CompletionHandler completion,
              std::int32_t retries, boost::asio::io_context& service, const boost::posix_time::time_duration& delay,
              DeadlineTimerFactory timers = {});
  RetryHandle(const RetryHandle&) = delete;
  RetryHandle& operator=(const RetryHandle&) = delete;
  virtual ~RetryHandle();

  // Whether a try that failed with this error is worth repeating.
  virtual bool ShouldRetry(const boost::system::error_code& ec, const BCommand& reply) = 0;
  // Sends the command once (on the strand).
  virtual void Send();
  // Marks the handle cancelled and stops a pending delay (on the strand).
  virtual void Cancel();
  // The outcome of one try (on the strand).
  virtual void HandleRetry(const boost::system::error_code& ec, const BCommand& reply);

  // Posts Send, respectively Cancel, to the strand. Need the handle to be held
  // by a shared pointer.
  void Start();
  void PostCancel();

  // What every acknowledgement handler of a try calls (on the strand). A null
  // guard means the call comes from a dropped handler's guard.
  static void AckHandler(const boost::system::error_code& ec, const BCommand& reply,
                         const std::weak_ptr<RetryHandle>& handle,
                         const std::shared_ptr<RetryHandleScopeGuard>& guard);

  std::uint32_t GetTargetId() const { return m_targetId; }
  const BCommand& GetCommand() const { return m_command; }
  std::int32_t GetRetriesRemaining() const { return m_retries; }
  bool IsCancelled() const { return m_cancelled; }
  Strand& GetStrand() { return m_strand; }

 protected:
  // The delay's completion (on the strand).
  void HandleTimer(const boost::system::error_code& ec);

 private:
  void SendOnce();

  std::uint32_t m_targetId;
  BCommand m_command;
  CompletionHandler m_completion;
  std::int32_t m_retries;
  SendFunction m_send;
  Strand m_strand;
  boost::posix_time::time_duration m_delay;
  std::unique_ptr<IDeadlineTimer> m_timer;
  bool m_cancelled = false;
};

}  // namespace oxhelper
