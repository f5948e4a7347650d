/*
 * Reads the boot and wall clocks and keeps one process-wide clock object that the free functions
 * ask for the time. GetClock and SetClock pass shared pointers under one mutex, so a caller
 * holding a clock can go on using it after it is replaced.
 */
#include "platform/Clock.h"

#include <ctime>
#include <mutex>

namespace oxplatform {

uint64_t SystemClock::BootTimeNanoseconds() const {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

int64_t SystemClock::WallTimeMicroseconds() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000LL + ts.tv_nsec / 1000;
}

namespace {
std::mutex g_clockMutex;
std::shared_ptr<const IClock>& CurrentClock() {
  // Never destroyed: threads still running at exit (the logger's among them)
  // keep reading the clock.
  static std::shared_ptr<const IClock>& clock = *new std::shared_ptr<const IClock>(std::make_shared<SystemClock>());
  return clock;
}
}  // namespace

std::shared_ptr<const IClock> GetClock() {
  std::lock_guard lock(g_clockMutex);
  return CurrentClock();
}

std::shared_ptr<const IClock> SetClock(std::shared_ptr<const IClock> clock) {
  if (!clock) clock = std::make_shared<SystemClock>();
  std::lock_guard lock(g_clockMutex);
  // After the swap the parameter holds the previous clock, which is returned.
  std::swap(CurrentClock(), clock);
  return clock;
}

uint64_t AbsoluteTicks() { return GetClock()->BootTimeNanoseconds(); }

// Ticks are already nanoseconds, so the ratio is one.
Timebase GetTimebase() { return Timebase{1, 1}; }

double AbsoluteTimeGetCurrent() {
  // Subtracts in whole microseconds before going to double: 978307201500000 leaves 1500000, which
  // is 1.5 seconds.
  const int64_t micros = GetClock()->WallTimeMicroseconds() - kAbsoluteTimeIntervalSince1970 * 1'000'000LL;
  return static_cast<double>(micros) / 1e6;
}

}  // namespace oxplatform
