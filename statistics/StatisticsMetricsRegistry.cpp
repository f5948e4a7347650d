/*
 * Passes counter registrations on to a registry held in one atomic shared pointer. Each call loads
 * its own strong reference, so the registry can't be destroyed in the middle of a call even if the
 * hook is replaced meanwhile. Two successive calls may reach different registries, and an id is
 * meaningful only to the one that gave it.
 */
#include "statistics/StatisticsMetricsRegistry.h"

#include <atomic>
#include <utility>

namespace oxhelper {

namespace {

// Empty from the start; emptied at the process's exit.
std::atomic<std::shared_ptr<IMetricsRegistry>> g_metricsRegistry;

// Calls the operation on the installed registry; nothing without one.
template <class... Args>
void ForwardToRegistry(void (IMetricsRegistry::*operation)(Args...), Args... args) {
  // Args is deduced from both the member pointer and the arguments, so their types must match
  // exactly; a differing integer width doesn't compile.
  if (const std::shared_ptr<IMetricsRegistry> registry = g_metricsRegistry.load()) {
    ((*registry).*operation)(args...);
  }
}

}  // namespace

// Has a result to return, so it can't go through ForwardToRegistry, which takes only void
// operations.
std::uint32_t StatisticsMetricsRegistry::RegisterCounterSet(const std::wstring& name) {
  const std::shared_ptr<IMetricsRegistry> registry = g_metricsRegistry.load();
  return registry ? registry->RegisterCounterSet(name) : 0;
}

void StatisticsMetricsRegistry::UnregisterCounterSet(std::uint32_t id) {
  ForwardToRegistry(&IMetricsRegistry::UnregisterCounterSet, id);
}

// The registry receives the counter's address, not its value, and nothing here keeps the counter
// alive.
void StatisticsMetricsRegistry::AttachCounter1(std::uint32_t id, const Counter32* counter) {
  ForwardToRegistry(&IMetricsRegistry::AttachCounter1, id, counter);
}

void StatisticsMetricsRegistry::AttachCounter2(std::uint32_t id, const Counter64* counter) {
  ForwardToRegistry(&IMetricsRegistry::AttachCounter2, id, counter);
}

void StatisticsMetricsRegistry::AttachCounter3(std::uint32_t id, const Counter32* counter) {
  ForwardToRegistry(&IMetricsRegistry::AttachCounter3, id, counter);
}

void StatisticsMetricsRegistry::AttachCounter4(std::uint32_t id, const Counter64* counter) {
  ForwardToRegistry(&IMetricsRegistry::AttachCounter4, id, counter);
}

void StatisticsMetricsRegistry::AttachCounter5(std::uint32_t id, const Counter64* counter) {
  ForwardToRegistry(&IMetricsRegistry::AttachCounter5, id, counter);
}

void StatisticsMetricsRegistry::AttachCounter6(std::uint32_t id, const Counter32* counter) {
  ForwardToRegistry(&IMetricsRegistry::AttachCounter6, id, counter);
}

// A call already running keeps the old registry through its own reference and finishes on it.
void StatisticsMetricsRegistry::SetForTesting(std::shared_ptr<IMetricsRegistry> registry) {
  // The previous registry is released here, after the exchange.
  const std::shared_ptr<IMetricsRegistry> previous = g_metricsRegistry.exchange(std::move(registry));
}

}  // namespace oxhelper
