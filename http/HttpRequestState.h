#pragma once
// The states of a request (HttpRequest::State); the last four are terminal.

#include <cstdint>

namespace oxhttp {

enum class HttpRequestState : std::int32_t {
  Inactive = 0,
  WaitForRetry = 1,
  Enqueued = 2,
  Running = 3,
  Finished = 4,
  HardFailed = 5,
  Failed = 6,
  Cancelled = 7,
};

// True for Finished, HardFailed, Failed and Cancelled. A value outside the
// eight states is a broken invariant: std::logic_error.
bool IsTerminalState(HttpRequestState state);
// The state's name as log lines give it ("Inactive" ... "Cancelled");
// std::logic_error outside the eight states.
const wchar_t* HttpRequestStateName(HttpRequestState state);

}  // namespace oxhttp
