#pragma once
// What the keep-alive client tells when it schedules its next attempt: why
// the last one did not lead to a running keep-alive channel, and how long it
// waits. The user interface shows it; the client decides nothing by it.
//
// The process-wide observer is the application's (start-up code registers
// it); a keep-alive client made without a reporter of its own reports there.
// The observer is called on the keep-alive client's strand, with no lock held.

#include <cstdint>
#include <functional>
#include <string>

namespace oxnetwork {

struct KeepAliveRetry {
  enum class Cause {
    Unknown,
    LoginAnswer,       // the master's answer to the login (status as the client reads it)
    RegisterAnswer,    // the master's answer to the registration
    ConnectFailed,     // the keep-alive server (host, port) was not reached
    ConnectionEnded,   // the keep-alive channel ended
  };
  Cause cause = Cause::Unknown;
  std::int32_t status = 0;
  std::wstring host;
  std::int32_t port = 0;
  // Until the next attempt.
  int seconds = 0;
};

using KeepAliveRetryObserver = std::function<void(const KeepAliveRetry& retry)>;

// Replaces the observer (an empty one removes it); once it returns, the
// previous observer is not called any more. Not from within the observer.
void SetKeepAliveRetryObserver(KeepAliveRetryObserver observer);
// Passes the retry to the observer, when there is one.
void ReportKeepAliveRetry(const KeepAliveRetry& retry);

}  // namespace oxnetwork
