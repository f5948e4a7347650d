/*
 * Reads the kHz figure from cpuinfo_max_freq in the system's folder or the test folder, and gives
 * it in Hz. The file is read anew on each call, and the mutex covers only the choice of folder.
 */
#include "platform/ProcessorClock.h"

#include <charconv>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

namespace oxplatform {

namespace {

const char kSystemCpufreqDirectory[] = "/sys/devices/system/cpu/cpu0/cpufreq";

std::mutex g_processorClockMutex;
std::filesystem::path g_directoryOverride;

std::filesystem::path Directory() {
  std::lock_guard lock(g_processorClockMutex);
  return g_directoryOverride.empty() ? std::filesystem::path(kSystemCpufreqDirectory) : g_directoryOverride;
}

}  // namespace

std::optional<std::uint64_t> GetProcessorClockHz() {
  std::ifstream file(Directory() / "cpuinfo_max_freq");
  if (!file) return std::nullopt;
  // One decimal number of kHz and a line feed.
  char text[32] = {};
  // A file shorter than the buffer sets the stream's fail state, so the length comes from gcount
  // and the state is not checked.
  file.read(text, sizeof text - 1);
  std::string_view digits(text, static_cast<std::size_t>(file.gcount()));
  while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' ')) digits.remove_suffix(1);
  std::uint64_t kilohertz = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), kilohertz);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // Refuses zero and what would wrap when multiplied; 1800000 kHz passes and gives 1800000000 Hz.
  if (kilohertz == 0 || kilohertz > std::numeric_limits<std::uint64_t>::max() / 1000) return std::nullopt;
  return kilohertz * 1000;
}

void OverrideProcessorClockDirectoryForTesting(const std::filesystem::path& directory) {
  std::lock_guard lock(g_processorClockMutex);
  g_directoryOverride = directory;
}

}  // namespace oxplatform
