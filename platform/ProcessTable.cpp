/*
 * Builds a process table from a folder laid out as /proc, with an entry for each numbered
 * subfolder whose stat text is usable. ReadProcessTable looks for a test table under the mutex
 * first; without one it hands /proc, a freshly computed boot time and the tick rate to
 * ReadProcessTableFrom. That has ParseProcessStat split each stat text and turns ticks since boot
 * into microseconds since 1970. An unusable entry is skipped, whereas a listing error discards the
 * whole table.
 */
#include "platform/ProcessTable.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <mutex>
#include <system_error>

namespace oxplatform {

namespace {

std::mutex g_processTableMutex;
// Two levels: an empty outer optional means read /proc, an outer one holding none means the table
// counts as unreadable, and otherwise the inner table is given.
std::optional<std::optional<std::vector<ProcessTableEntry>>> g_processTableOverride;

// A stat line is some hundred bytes; the name is at most 64 bytes even for
// the kernel's own threads.
constexpr std::size_t kMaxStatBytes = 4096;

// The start time's field: the 22nd, the 20th after the name's ")".
constexpr int kStartTimeFieldAfterName = 20;

// The whole name must be one positive number in range, so "self", "12a", "-5" and "" are all
// refused.
std::optional<std::int32_t> PidOfName(std::string_view name) {
  std::int32_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (name.empty() || error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The file's text; none when it cannot be read (the process is gone).
std::optional<std::string> ReadSmallFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(kMaxStatBytes, '\0');
  std::size_t used = 0;
  // A read may deliver less than asked, so this goes on until the end of the file or a full
  // buffer; text beyond kMaxStatBytes is cut off.
  while (used < text.size()) {
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(used);
  return text;
}

// The wall clock minus the time since boot, suspended time included, so the result moves when the
// wall clock is set.
std::int64_t SystemBootTimeMicroseconds() {
  timespec real{};
  timespec boot{};
  ::clock_gettime(CLOCK_REALTIME, &real);
  ::clock_gettime(CLOCK_BOOTTIME, &boot);
  const std::int64_t realMicros = static_cast<std::int64_t>(real.tv_sec) * 1'000'000 + real.tv_nsec / 1000;
  const std::int64_t bootMicros = static_cast<std::int64_t>(boot.tv_sec) * 1'000'000 + boot.tv_nsec / 1000;
  return realMicros - bootMicros;
}

}  // namespace

std::optional<ProcessStat> ParseProcessStat(std::string_view text) {
  const std::size_t open = text.find(" (");
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2) return std::nullopt;
  ProcessStat stat;
  const auto pid = PidOfName(text.substr(0, open));
  if (!pid) return std::nullopt;
  stat.pid = *pid;
  // For "42 (a b) c) S", open is 2 and close is 10, which gives the six characters "a b) c".
  stat.command = std::string(text.substr(open + 2, close - open - 2));
  std::string_view rest = text.substr(close + 1);
  // Each round takes one space and one field. Field 1 is the state; the ID and the name before it
  // make field 20 the 22nd of the line.
  for (int field = 1; field <= kStartTimeFieldAfterName; ++field) {
    if (rest.empty() || rest.front() != ' ') return std::nullopt;
    rest.remove_prefix(1);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (field == kStartTimeFieldAfterName) {
      std::string_view digits = rest.substr(0, end);
      while (!digits.empty() && digits.back() == '\n') digits.remove_suffix(1);
      const auto [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(), stat.startTicks);
      if (digits.empty() || error != std::errc() || last != digits.data() + digits.size()) return std::nullopt;
    }
    rest.remove_prefix(end);
  }
  return stat;
}

std::optional<std::vector<ProcessTableEntry>> ReadProcessTableFrom(const std::filesystem::path& procRoot,
                                                                   std::int64_t bootTimeMicroseconds,
                                                                   std::int64_t ticksPerSecond) {
  // Keeps the divisions below from dividing by zero; sysconf gives -1 when it fails.
  if (ticksPerSecond <= 0) return std::nullopt;
  std::error_code error;
  std::filesystem::directory_iterator it(procRoot, error);
  if (error) return std::nullopt;
  std::vector<ProcessTableEntry> table;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return std::nullopt;
    const std::string name = it->path().filename().string();
    const auto pid = PidOfName(name);
    if (!pid) continue;
    const auto text = ReadSmallFile(it->path() / "stat");
    if (!text) continue;  // ended meanwhile
    auto stat = ParseProcessStat(*text);
    if (!stat || stat->pid != *pid) continue;
    ProcessTableEntry entry;
    entry.pid = *pid;
    entry.command = std::move(stat->command);
    // Whole seconds and the remainder are converted apart to keep the products small: 12345 ticks
    // at 100 a second are 123 s and 45 ticks, or 123450000 microseconds.
    const std::uint64_t seconds = stat->startTicks / static_cast<std::uint64_t>(ticksPerSecond);
    const std::uint64_t fraction = stat->startTicks % static_cast<std::uint64_t>(ticksPerSecond);
    // Limits the product below to half the signed range, leaving room for the boot time.
    if (seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 2'000'000)) continue;
    entry.startTimeMicroseconds = bootTimeMicroseconds + static_cast<std::int64_t>(seconds) * 1'000'000 +
                                  static_cast<std::int64_t>(fraction * 1'000'000 / ticksPerSecond);
    std::error_code linkError;
    std::filesystem::path executable = std::filesystem::read_symlink(it->path() / "exe", linkError);
    if (!linkError) entry.executablePath = executable.string();
    table.push_back(std::move(entry));
  }
  // A failed increment makes the iterator equal to the end, so the loop just stops; this check
  // tells a broken listing from a complete one.
  if (error) return std::nullopt;
  std::sort(table.begin(), table.end(),
            [](const ProcessTableEntry& a, const ProcessTableEntry& b) { return a.pid < b.pid; });
  return table;
}

std::optional<std::vector<ProcessTableEntry>> ReadProcessTable() {
  {
    std::lock_guard lock(g_processTableMutex);
    if (g_processTableOverride) return *g_processTableOverride;
  }
  return ReadProcessTableFrom("/proc", SystemBootTimeMicroseconds(), ::sysconf(_SC_CLK_TCK));
}

void OverrideProcessTableForTesting(std::optional<std::vector<ProcessTableEntry>> table) {
  std::lock_guard lock(g_processTableMutex);
  g_processTableOverride = std::move(table);
}

void ClearProcessTableOverrideForTesting() {
  std::lock_guard lock(g_processTableMutex);
  g_processTableOverride.reset();
}

}  // namespace oxplatform
