#pragma once
// The table of all processes, as the phone's kernel process table gives it,
// reduced to what its callers read: per process its ID, its short command
// name as the kernel records it, its start time and the path of its
// executable. Read from /proc: the ID, the name and the start time from
// <pid>/stat (the name between the first "(" and the last ")", so that a
// name holding parentheses or spaces is read whole; the start time from the
// 22nd field, clock ticks since boot, and the boot time), the path from the
// <pid>/exe link, which is unreadable for most processes of other users and
// for the kernel's own threads.
//
// A process that ends while the table is read (its folder gone) is left
// out; only a /proc that cannot be listed makes the table unreadable.
//
// Any thread; tests set the table (or make it unreadable) instead.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oxplatform {

struct ProcessTableEntry {
  std::int32_t pid = 0;
  // UTF-8 as the process set it (at most 15 bytes on Linux).
  std::string command;
  // Microseconds since 1970-01-01 00:00:00 UTC.
  std::int64_t startTimeMicroseconds = 0;
  // None when it cannot be read.
  std::optional<std::string> executablePath;
};

// The processes in ascending ID order; none when the table cannot be read.
std::optional<std::vector<ProcessTableEntry>> ReadProcessTable();

// The table of a folder laid out as /proc, whose start times count clock
// ticks (ticksPerSecond a second) from bootTimeMicroseconds on.
std::optional<std::vector<ProcessTableEntry>> ReadProcessTableFrom(const std::filesystem::path& procRoot,
                                                                   std::int64_t bootTimeMicroseconds,
                                                                   std::int64_t ticksPerSecond);

// The fields of one <pid>/stat text that the table uses; none when the text
// is not such a line.
struct ProcessStat {
  std::int32_t pid = 0;
  std::string command;
  std::uint64_t startTicks = 0;
};
std::optional<ProcessStat> ParseProcessStat(std::string_view text);

// For tests: the table to give (none: unreadable); Clear returns to /proc.
void OverrideProcessTableForTesting(std::optional<std::vector<ProcessTableEntry>> table);
void ClearProcessTableOverrideForTesting();

}  // namespace oxplatform
