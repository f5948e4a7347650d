#pragma once
// The processor's rated clock in Hz, what the phone's "hw.cpufrequency"
// gives: the largest frequency the first processor's frequency driver
// announces (cpuinfo_max_freq of /sys/devices/system/cpu/cpu0/cpufreq/, in
// kHz there), never the current scaling frequency, which changes with the
// load. None on a machine without a frequency driver (many virtual ones).
//
// Any thread; tests point it at a folder of their own instead.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace oxplatform {

// None when the clock is not known.
std::optional<std::uint64_t> GetProcessorClockHz();

// For tests: the folder that holds cpuinfo_max_freq; an empty path returns
// to the system's.
void OverrideProcessorClockDirectoryForTesting(const std::filesystem::path& directory);

}  // namespace oxplatform
