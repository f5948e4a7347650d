#pragma once
// The millisecond clocks that time-outs and durations read, and sleeping.

#include <cstdint>

namespace oxclientbase {

// A clock of durations: monotonic milliseconds.
class IDurationTimer {
 public:
  virtual ~IDurationTimer() = default;
  virtual uint64_t Now() = 0;
  virtual uint64_t InvertedNow() = 0;
};

// The platform's duration clock; it has no state.
class DurationClock_Darwin : public IDurationTimer {
 public:
  ~DurationClock_Darwin() override = default;
  // GetTickCountMs.
  uint64_t Now() override;
  // The same count with its low 32 bits inverted and its high 32 bits unchanged.
  uint64_t InvertedNow() override;
};

}  // namespace oxclientbase

namespace oxhelper {

// GetTickCountMs divided by 1000: whole seconds since boot.
uint64_t GetTickCountSeconds();
// Stores GetTickCountSeconds as the process start second.
void RecordStartSecond();
// The stored process start second (0 before RecordStartSecond).
uint64_t GetStartSecond();
// Sleeps with nanosleep; a sleep interrupted by a signal ends early.
void SleepMs(uint32_t milliseconds);

}  // namespace oxhelper
