#pragma once
// The reply callback of a command sent through a client endpoint of the
// command channel, kept in a timed-callback registry under (2, command id)
// until the answer arrives, its time-out passes or its registry stops. Its
// function is called once at most: with the answer and 0, with an empty
// command and 1 on time-out, with an empty command and 2 on abort. An empty
// function is never called.
//
// Beside the class: the process-wide registry of the application, whose reply
// callbacks fail when the process type they wait for leaves the channel.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/runtime/CTimedCallback.h"

namespace oxhelper {
class BCommand;
}

namespace oxclientbase {

class CBCommandCallback : public CTimedCallbackBase {
 public:
  enum ECallbackResult : int {
    Result_Answer = 0,
    Result_TimedOut = 1,
    Result_Aborted = 2,
  };
  using Function = std::function<void(const oxhelper::BCommand& answer, ECallbackResult result)>;

  // The registry kind of reply callbacks.
  static constexpr std::int32_t kReplyKind = 2;

  CBCommandCallback(Function function, std::uint32_t destinationMask);

  // The answer arrived: the function gets it with result 0.
  void Call(const oxhelper::BCommand& answer);
  // Result 1, on the registry's thread.
  void OnTimedOut() override;
  // Result 2.
  void OnCancelled() override;

  // The process types the awaited command was sent to.
  std::uint32_t GetDestinationMask() const { return m_destinationMask; }
  // The command id it is registered under (0 before it is registered).
  std::int32_t GetCommandId() const { return m_commandId.load(); }

  // Registers the callback under (2, command id) with the time-out in whole
  // seconds (0: none). When the registry has stopped, the callback is aborted
  // at once.
  static void Register(CTimedCallback& registry, std::uint32_t commandId, const std::shared_ptr<CBCommandCallback>& callback,
                       std::uint32_t timeoutSeconds);

 private:
  void Complete(const oxhelper::BCommand& answer, ECallbackResult result);

  Function m_function;
  const std::uint32_t m_destinationMask;
  std::atomic<std::int32_t> m_commandId{0};
  std::atomic<bool> m_completed{false};
};

// Removes every reply callback (kind 2) of the registry and aborts each one,
// after it has left the registry (the functions run outside its lock).
// Returns how many were aborted.
std::size_t AbortReplyCallbacks(CTimedCallback& registry);
// The same for the reply callbacks whose destination mask shares a bit with
// `processTypes`; the others stay.
std::size_t AbortReplyCallbacksForProcessTypes(CTimedCallback& registry, std::uint32_t processTypes);

// The application's process-wide timed-callback registry; empty until the
// application installs one (an empty pointer removes it). Thread-safe.
std::shared_ptr<CTimedCallback> GetProcessTimedCallback();
void SetProcessTimedCallback(std::shared_ptr<CTimedCallback> registry);

}  // namespace oxclientbase
