#pragma once
// The processors' cumulative tick counters, as the phone's host processor
// load query gives them: per processor, in processor order, the ticks spent
// in user, system, idle and nice time (64-bit here). Read from the "cpuN"
// lines of /proc/stat: user and nice as they stand there, system with the
// interrupt times (irq, softirq) and idle with the time waiting for I/O
// (iowait). A processor that is offline has no line and no entry.
//
// Any thread; tests set the counters (or make them unreadable) instead.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace oxplatform {

struct ProcessorTicks {
  std::uint64_t user = 0;
  std::uint64_t system = 0;
  std::uint64_t idle = 0;
  std::uint64_t nice = 0;
};

// None when the counters cannot be read.
std::optional<std::vector<ProcessorTicks>> GetProcessorTicks();

// The counters of a text in the form of /proc/stat; none when it holds no
// processor line or a processor line is malformed.
std::optional<std::vector<ProcessorTicks>> ProcessorTicksFromProcStat(std::string_view text);

// For tests: the counters to give (none: unreadable); Clear returns to the
// system's answers.
void OverrideProcessorTicksForTesting(std::optional<std::vector<ProcessorTicks>> ticks);
void ClearProcessorTicksOverrideForTesting();

}  // namespace oxplatform
