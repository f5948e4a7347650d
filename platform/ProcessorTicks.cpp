/*
 * Gives per-processor tick counters by reading /proc/stat whole and parsing its "cpuN" lines,
 * unless a test has set an override. The override is looked up under the mutex, while reading and
 * parsing run without it. One malformed processor line makes the whole result none, so that
 * positions in the list never shift silently.
 */
#include "platform/ProcessorTicks.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

namespace oxplatform {

namespace {

std::mutex g_processorTicksMutex;
// An empty outer optional means the system is read; an outer one holding none plays unreadable
// counters.
std::optional<std::optional<std::vector<ProcessorTicks>>> g_processorTicksOverride;

// /proc/stat is some kilobytes even on large machines; more is no such file.
constexpr std::size_t kMaxProcStatBytes = 4 << 20;

std::optional<std::string> ReadProcStat() {
  std::ifstream file("/proc/stat", std::ios::binary);
  if (!file) return std::nullopt;
  std::string text;
  char buffer[16384];
  // The last, partly filled read fails but still delivers bytes, hence the test of gcount; without
  // it the tail would be lost.
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(file.gcount()));
    if (text.size() > kMaxProcStatBytes) return std::nullopt;
  }
  if (file.bad()) return std::nullopt;
  return text;
}

// The next decimal field of the line, none at its end or on a malformed one.
std::optional<std::uint64_t> NextNumber(std::string_view& line) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  if (line.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
  // A number must end at a space or at the line's end, so "12x" is malformed.
  if (error != std::errc() || (end != line.data() + line.size() && *end != ' ')) return std::nullopt;
  line.remove_prefix(static_cast<std::size_t>(end - line.data()));
  return value;
}

}  // namespace

std::optional<std::vector<ProcessorTicks>> ProcessorTicksFromProcStat(std::string_view text) {
  std::vector<ProcessorTicks> processors;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // "cpu" alone is the sum over all processors; "cpuN" one processor.
    if (line.size() < 4 || line.substr(0, 3) != "cpu" || !std::isdigit(static_cast<unsigned char>(line[3]))) {
      continue;
    }
    const std::size_t name = line.find(' ');
    if (name == std::string_view::npos) return std::nullopt;
    line.remove_prefix(name);
    // user nice system idle iowait irq softirq: the first four are always there.
    std::uint64_t fields[7] = {};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
      const auto value = NextNumber(line);
      if (!value) {
        // NextNumber gives none both at the end and on a malformed field. Within the first four
        // that fails the text; later it ends the line and the remaining fields stay 0.
        if (i < 4) return std::nullopt;
        break;
      }
      fields[i] = *value;
    }
    // The order is user, system, idle, nice: "cpu0 10 2 5 80 3 1 4" gives 10, 5+1+4=10, 80+3=83
    // and 2.
    processors.push_back(ProcessorTicks{fields[0], fields[2] + fields[5] + fields[6], fields[3] + fields[4], fields[1]});
  }
  if (processors.empty()) return std::nullopt;
  return processors;
}

std::optional<std::vector<ProcessorTicks>> GetProcessorTicks() {
  {
    std::lock_guard lock(g_processorTicksMutex);
    if (g_processorTicksOverride) return *g_processorTicksOverride;
  }
  const auto text = ReadProcStat();
  if (!text) return std::nullopt;
  return ProcessorTicksFromProcStat(*text);
}

void OverrideProcessorTicksForTesting(std::optional<std::vector<ProcessorTicks>> ticks) {
  std::lock_guard lock(g_processorTicksMutex);
  g_processorTicksOverride = std::move(ticks);
}

void ClearProcessorTicksOverrideForTesting() {
  std::lock_guard lock(g_processorTicksMutex);
  g_processorTicksOverride.reset();
}

}  // namespace oxplatform
