/*
 * Gives a request state its log name and tells terminal states from the others; both go through
 * one range check, which throws before the value can serve as an index or a shift.
 */
#include "http/HttpRequestState.h"

#include <cstdint>
#include <stdexcept>

namespace oxhttp {
namespace {

// Indexed by the state's number, so the order has to follow HttpRequestState.
constexpr const wchar_t* kNames[] = {L"Inactive", L"WaitForRetry", L"Enqueued", L"Running",
                                     L"Finished", L"HardFailed",   L"Failed",   L"Cancelled"};
// Bit n is set when state n is terminal.
constexpr std::uint32_t kTerminalMask = 0xF0;

std::uint32_t Checked(HttpRequestState state) {
  const auto value = static_cast<std::int32_t>(state);
  if (value < 0 || value > 7) throw std::logic_error("HttpRequestState out of range");
  return static_cast<std::uint32_t>(value);
}

}  // namespace

bool IsTerminalState(HttpRequestState state) { return ((kTerminalMask >> Checked(state)) & 1U) != 0; }

const wchar_t* HttpRequestStateName(HttpRequestState state) { return kNames[Checked(state)]; }

}  // namespace oxhttp
