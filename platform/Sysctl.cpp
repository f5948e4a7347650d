/*
 * Answers named system queries from the device profile, the clocks and the operating system.
 * SysctlByName wraps SysctlValue in the C calling convention, and SysctlValue looks at the test
 * overrides before it computes the real value. Values travel as raw bytes in a string, whose size
 * is the size reported to the caller. The mutex guards only the override map.
 */
#include "platform/Sysctl.h"

#include "platform/Clock.h"
#include "platform/DeviceProfile.h"
#include "platform/ProcessorClock.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/time.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

namespace oxplatform {

namespace {

std::mutex g_sysctlMutex;
std::map<std::string, std::optional<std::string>> g_overrides;

// The bytes of the value in memory order, as a C caller expects to copy them into a variable of
// the same type.
template <class T>
std::string Raw(T value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// The NUL becomes part of the string's size, so it is counted and copied along with the text.
std::string Text(const std::string& text) { return text + '\0'; }

std::string CpuBrand() {
  std::ifstream file("/proc/cpuinfo");
  std::string line;
  while (std::getline(file, line)) {
    // Takes the first "model name" line and drops the blanks after its colon; a file without such
    // a line gives an empty text, which SystemValue turns into an absent name.
    if (line.rfind("model name", 0) == 0) {
      const auto colon = line.find(':');
      if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
  }
  return "";
}

std::optional<std::string> SystemValue(const std::string& name) {
  if (name == "hw.model") return Text(GetDeviceProfile().model);
  if (name == "hw.machine") return Text(GetDeviceProfile().machine);
  if (name == "kern.osversion") return Text(GetDeviceProfile().systemBuild);
  if (name == "kern.osrelease") {
    utsname info{};
    if (uname(&info) != 0) return std::nullopt;
    return Text(info.release);
  }
  if (name == "kern.boottime") {
    const auto clock = GetClock();
    // Boot time is the wall time less the time since boot, so it shifts when the wall clock is
    // set. Nanoseconds are first cut to microseconds; 5,250,000 microseconds then split into 5 s
    // and 250,000 us.
    const int64_t bootMicros =
        clock->WallTimeMicroseconds() - static_cast<int64_t>(clock->BootTimeNanoseconds() / 1000);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(bootMicros / 1'000'000);
    tv.tv_usec = static_cast<suseconds_t>(bootMicros % 1'000'000);
    return Raw(tv);
  }
  if (name == "hw.ncpu" || name == "hw.physicalcpu" || name == "hw.logicalcpu") {
    return Raw(static_cast<int32_t>(std::thread::hardware_concurrency()));
  }
  if (name == "hw.memsize") {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, which would become a huge number once made unsigned.
    if (pages <= 0 || pageSize <= 0) return std::nullopt;
    return Raw(static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize));
  }
  if (name == "hw.cpufrequency") {
    const auto hertz = GetProcessorClockHz();
    if (!hertz) return std::nullopt;
    return Raw(*hertz);
  }
  if (name == "machdep.cpu.brand_string") {
    const std::string brand = CpuBrand();
    if (brand.empty()) return std::nullopt;
    return Text(brand);
  }
  if (name == "hw.cpu64bit_capable") return Raw(static_cast<int32_t>(sizeof(void*) == 8 ? 1 : 0));
#if defined(__x86_64__)
  if (name == "hw.optional.x86_64") return Raw(static_cast<int32_t>(1));
#endif
#if defined(__aarch64__)
  if (name == "hw.optional.arm64") return Raw(static_cast<int32_t>(1));
#endif
  return std::nullopt;
}

}  // namespace

std::optional<std::string> SysctlValue(const std::string& name) {
  {
    std::lock_guard lock(g_sysctlMutex);
    const auto it = g_overrides.find(name);
    // An entry holding none is returned as it is, which makes the name absent instead of falling
    // back to the system value.
    if (it != g_overrides.end()) return it->second;
  }
  return SystemValue(name);
}

int SysctlByName(const char* name, void* value, size_t* size) {
  if (!name || !size) {
    errno = EINVAL;
    return -1;
  }
  // Both the size query and the copy look the value up afresh.
  const auto found = SysctlValue(name);
  if (!found) {
    errno = ENOENT;
    return -1;
  }
  if (value) {
    // The needed size is stored even on this failure, so the caller can enlarge its buffer and try
    // again; nothing is copied.
    if (*size < found->size()) {
      *size = found->size();
      errno = ENOMEM;
      return -1;
    }
    std::memcpy(value, found->data(), found->size());
  }
  *size = found->size();
  return 0;
}

void OverrideSysctlForTesting(const std::string& name, std::optional<std::string> value) {
  std::lock_guard lock(g_sysctlMutex);
  // Storing none keeps an entry that hides the real value; only clearing the map brings it back.
  g_overrides[name] = std::move(value);
}

void ClearSysctlOverridesForTesting() {
  std::lock_guard lock(g_sysctlMutex);
  g_overrides.clear();
}

}  // namespace oxplatform
