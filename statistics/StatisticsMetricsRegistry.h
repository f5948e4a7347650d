#pragma once
// The process-wide hook through which network code exposes live counters to
// an optional metrics registry (IMetricsRegistry). This application installs
// none: the hook stays empty for the whole run, every forwarder does nothing
// and registering gives the id 0. Each forwarder reads the hook once and,
// when a registry is there, calls the operation of the same name with its
// arguments unchanged. Safe from any thread.

#include "statistics/IMetricsRegistry.h"

#include <cstdint>
#include <memory>
#include <string>

namespace oxhelper {

class StatisticsMetricsRegistry {
 public:
  using Counter32 = IMetricsRegistry::Counter32;
  using Counter64 = IMetricsRegistry::Counter64;

  StatisticsMetricsRegistry() = delete;

  // 0 without a registry.
  static std::uint32_t RegisterCounterSet(const std::wstring& name);
  static void UnregisterCounterSet(std::uint32_t id);
  static void AttachCounter1(std::uint32_t id, const Counter32* counter);
  static void AttachCounter2(std::uint32_t id, const Counter64* counter);
  static void AttachCounter3(std::uint32_t id, const Counter32* counter);
  static void AttachCounter4(std::uint32_t id, const Counter64* counter);
  static void AttachCounter5(std::uint32_t id, const Counter64* counter);
  static void AttachCounter6(std::uint32_t id, const Counter32* counter);

  // Tests only: installs a registry (null empties the hook again).
  static void SetForTesting(std::shared_ptr<IMetricsRegistry> registry);
};

}  // namespace oxhelper
