#pragma once
// How long something has run, as a text: "m:ss" below an hour, "h:mm:ss"
// from an hour on.

#include <cstdint>
#include <string>

namespace oxhelper {

// 0 gives "0:00", 61 "1:01", 3599 "59:59", 3605 "1:00:05".
std::wstring FormatElapsedTime(std::uint32_t seconds);

// The time since a moment of the monotonic millisecond clock (GetTickCountMs),
// counted in unsigned 32 bits as that clock's low word wraps.
std::wstring FormatElapsedSince(std::uint64_t startTickMs);

}  // namespace oxhelper
