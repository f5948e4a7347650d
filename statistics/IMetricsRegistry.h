#pragma once
// A registry of live counters that network code may expose: a counter set is
// registered under a name and gets an id (0 stands for no set); counters are
// attached to the set by address, each through the operation of its kind, and
// stay valid until the set is unregistered. A registry reads them from its own
// threads while their owner writes them, hence atomics.

#include <atomic>
#include <cstdint>
#include <string>

namespace oxhelper {

class IMetricsRegistry {
 public:
  using Counter32 = std::atomic<std::uint32_t>;
  using Counter64 = std::atomic<std::uint64_t>;

  virtual ~IMetricsRegistry() = default;

  virtual std::uint32_t RegisterCounterSet(const std::wstring& name) = 0;
  virtual void UnregisterCounterSet(std::uint32_t id) = 0;
  // The six kinds of counter of a UDP connection's flow control, in its
  // order: the send cache's size, the partner's bandwidth, the resend
  // requests, the send rate, the partner's receive rate, the own receive rate.
  virtual void AttachCounter1(std::uint32_t id, const Counter32* counter) = 0;
  virtual void AttachCounter2(std::uint32_t id, const Counter64* counter) = 0;
  virtual void AttachCounter3(std::uint32_t id, const Counter32* counter) = 0;
  virtual void AttachCounter4(std::uint32_t id, const Counter64* counter) = 0;
  virtual void AttachCounter5(std::uint32_t id, const Counter64* counter) = 0;
  virtual void AttachCounter6(std::uint32_t id, const Counter32* counter) = 0;
};

}  // namespace oxhelper
