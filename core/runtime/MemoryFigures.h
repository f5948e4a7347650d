#pragma once
// The device's memory, in bytes, for choosing what the device can afford
// (the screen resolution).

#include <cstdint>

namespace oxhelper {

// The physical memory ("hw.memsize", an 8-byte answer) rounded down to whole
// KiB; when that is not to be had (or 0), the pages the host reports as
// active, inactive, wired and free, counted in KiB and given back in bytes.
// 0, after the line "Failed to fetch vm statistics", when neither can be read.
std::uint64_t GetTotalMemory();

// The free pages of the host's figures in bytes; 0, after the same line,
// when they cannot be read.
std::uint64_t GetFreeMemory();

}  // namespace oxhelper
