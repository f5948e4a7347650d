#pragma once
// The time sources of the platform: a monotonic boot clock (the absolute tick
// count with its timebase) and the wall clock (the platform's absolute time,
// seconds since 2001-01-01 00:00:00 UTC). Both come from one replaceable
// clock so that tests can set and advance time instead of waiting.
#include <atomic>
#include <cstdint>
#include <memory>

namespace oxplatform {

// Seconds from 1970-01-01 to 2001-01-01 (the platform's reference date).
constexpr int64_t kAbsoluteTimeIntervalSince1970 = 978307200;

class IClock {
 public:
  virtual ~IClock() = default;
  // Nanoseconds since boot; never goes back.
  virtual uint64_t BootTimeNanoseconds() const = 0;
  // Microseconds since 1970-01-01 00:00:00 UTC.
  virtual int64_t WallTimeMicroseconds() const = 0;
};

// The system's clocks (CLOCK_BOOTTIME and CLOCK_REALTIME).
class SystemClock final : public IClock {
 public:
  uint64_t BootTimeNanoseconds() const override;
  int64_t WallTimeMicroseconds() const override;
};

// A clock that moves only when told to. Advancing moves both clocks together.
class ManualClock final : public IClock {
 public:
  ManualClock(uint64_t bootNanoseconds = 1'000'000'000ULL, int64_t wallMicroseconds = 1'500'000'000'000'000LL)
      : m_boot(bootNanoseconds), m_wall(wallMicroseconds) {}
  uint64_t BootTimeNanoseconds() const override { return m_boot.load(); }
  int64_t WallTimeMicroseconds() const override { return m_wall.load(); }
  void SetBootTimeNanoseconds(uint64_t value) { m_boot.store(value); }
  void SetWallTimeMicroseconds(int64_t value) { m_wall.store(value); }
  void AdvanceMicroseconds(int64_t micros) {
    m_boot.fetch_add(static_cast<uint64_t>(micros) * 1000ULL);
    m_wall.fetch_add(micros);
  }
  void AdvanceMilliseconds(int64_t millis) { AdvanceMicroseconds(millis * 1000); }

 private:
  std::atomic<uint64_t> m_boot;
  std::atomic<int64_t> m_wall;
};

// The clock in use; the system clock unless one was set.
std::shared_ptr<const IClock> GetClock();
// Replaces the clock; null restores the system clock. Returns the previous one.
std::shared_ptr<const IClock> SetClock(std::shared_ptr<const IClock> clock);

// Absolute tick count and its timebase: milliseconds = ticks / denom * numer / 1e6.
struct Timebase {
  uint32_t numer = 1;
  uint32_t denom = 1;
};
uint64_t AbsoluteTicks();
Timebase GetTimebase();

// Seconds since 2001-01-01 00:00:00 UTC (with the fraction).
double AbsoluteTimeGetCurrent();

}  // namespace oxplatform
