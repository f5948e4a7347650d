/*
 * Derives the duration clock, whole seconds and the process start second from GetTickCountMs, and
 * sleeps for a number of milliseconds.
 */
#include "core/runtime/DurationClock_Darwin.h"

#include "core/runtime/TimeUtils.h"

#include <atomic>
#include <ctime>

namespace oxclientbase {

uint64_t DurationClock_Darwin::Now() { return oxhelper::GetTickCountMs(); }

uint64_t DurationClock_Darwin::InvertedNow() { return Now() ^ uint64_t{0xFFFFFFFFu}; }

}  // namespace oxclientbase

namespace oxhelper {
namespace {
std::atomic<uint64_t> g_startSecond{0};
}

uint64_t GetTickCountSeconds() { return GetTickCountMs() / 1000; }

void RecordStartSecond() { g_startSecond = GetTickCountSeconds(); }

uint64_t GetStartSecond() { return g_startSecond.load(); }

void SleepMs(uint32_t milliseconds) {
  timespec request{};
  request.tv_sec = static_cast<time_t>(milliseconds / 1000);
  // Only the remainder goes here, as nanosleep needs tv_nsec below one second: 1500 ms becomes 1 s
  // and 500000000 ns.
  request.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  nanosleep(&request, nullptr);
}

}  // namespace oxhelper
