/*
 * Checks that the static registry functions pass their calls on to an installed registry and do
 * nothing when there is none. One test leaves the hook empty and attaches addresses inside an
 * unreadable page, so that any read through them would crash. The other installs a recording
 * registry, sends every call through the static functions and compares the recorded texts and
 * addresses with what was passed in. The hook is state shared by the whole process, so the second
 * test must empty it again before it ends.
 */
#include "statistics/StatisticsMetricsRegistry.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace oxtest::statistics_metrics_registry_test {
namespace {

using oxhelper::IMetricsRegistry;
using oxhelper::StatisticsMetricsRegistry;
using Counter32 = IMetricsRegistry::Counter32;
using Counter64 = IMetricsRegistry::Counter64;

// A page that may not be read: a forwarder that looked through a counter
// address pointing into it would end the test with a fault.
class UnreadablePage {
 public:
  UnreadablePage()
      : size_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))),
        page_(mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
  ~UnreadablePage() {
    // A failed mmap returns MAP_FAILED, which is not null, so a null check would not keep the
    // failed address away from munmap.
    if (page_ != MAP_FAILED) munmap(page_, size_);
  }
  bool Made() const { return page_ != MAP_FAILED; }
  template <class Counter>
  const Counter* As() const {
    // Only the address is of use: no counter object lives there, and dereferencing the result ends
    // the process.
    return static_cast<const Counter*>(page_);
  }

 private:
  // Must stay declared before page_, because members are initialised in declaration order and the
  // mmap call needs the size.
  const std::size_t size_;
  void* const page_;
};

// Records every call with its arguments.
class RecordingRegistry : public IMetricsRegistry {
 public:
  std::uint32_t RegisterCounterSet(const std::wstring& name) override {
    calls.push_back(L"register " + name);
    // Differs from the 0 of the empty hook, so a test can tell which of the two answered.
    return 41;
  }
  void UnregisterCounterSet(std::uint32_t id) override { calls.push_back(L"unregister " + std::to_wstring(id)); }
  void AttachCounter1(std::uint32_t id, const Counter32* counter) override { Attached(1, id, counter); }
  void AttachCounter2(std::uint32_t id, const Counter64* counter) override { Attached(2, id, counter); }
  void AttachCounter3(std::uint32_t id, const Counter32* counter) override { Attached(3, id, counter); }
  void AttachCounter4(std::uint32_t id, const Counter64* counter) override { Attached(4, id, counter); }
  void AttachCounter5(std::uint32_t id, const Counter64* counter) override { Attached(5, id, counter); }
  void AttachCounter6(std::uint32_t id, const Counter32* counter) override { Attached(6, id, counter); }

  std::vector<std::wstring> calls;
  std::vector<const void*> addresses;

 private:
  void Attached(int kind, std::uint32_t id, const void* counter) {
    calls.push_back(L"attach" + std::to_wstring(kind) + L" " + std::to_wstring(id));
    // Kept as an untyped address, so that 32-bit and 64-bit counters can be compared in one list.
    addresses.push_back(counter);
  }
};

// The six attach forwarders, by kind, each with the address it is given.
std::vector<std::function<void(std::uint32_t)>> AttachEach(const Counter32* small, const Counter64* large) {
  // The pointers are captured by value, so the functions stay usable after this one returns. Kinds
  // 1, 3 and 6 take the 32-bit counter, and kinds 2, 4 and 5 the 64-bit one.
  return {
      [=](std::uint32_t id) { StatisticsMetricsRegistry::AttachCounter1(id, small); },
      [=](std::uint32_t id) { StatisticsMetricsRegistry::AttachCounter2(id, large); },
      [=](std::uint32_t id) { StatisticsMetricsRegistry::AttachCounter3(id, small); },
      [=](std::uint32_t id) { StatisticsMetricsRegistry::AttachCounter4(id, large); },
      [=](std::uint32_t id) { StatisticsMetricsRegistry::AttachCounter5(id, large); },
      [=](std::uint32_t id) { StatisticsMetricsRegistry::AttachCounter6(id, small); },
  };
}

// The application's hook is empty: every name registers as 0, and nothing is
// read through the addresses attached to any id.
TEST(StatisticsMetricsRegistryTest, TheEmptyHookRegistersNothingAndReadsNoCounter) {
  for (const std::wstring name : {L"Udp Connection", L""}) {
    EXPECT_EQ(StatisticsMetricsRegistry::RegisterCounterSet(name), 0u) << std::string(name.begin(), name.end());
  }
  const UnreadablePage page;
  ASSERT_TRUE(page.Made());
  // The ID the empty hook hands out, one it never gave, and the largest 32-bit value.
  for (const std::uint32_t id : {0u, 1u, 0xFFFFFFFFu}) {
    for (const auto& attach : AttachEach(page.As<Counter32>(), page.As<Counter64>())) attach(id);
    StatisticsMetricsRegistry::UnregisterCounterSet(id);
  }
}

// With a registry installed (tests only), each forwarder reaches the
// operation of its own name with its arguments unchanged.
TEST(StatisticsMetricsRegistryTest, AnInstalledRegistryGetsEachCallUnchanged) {
  const auto registry = std::make_shared<RecordingRegistry>();
  StatisticsMetricsRegistry::SetForTesting(registry);
  const Counter32 small{0};
  const Counter64 large{0};
  EXPECT_EQ(StatisticsMetricsRegistry::RegisterCounterSet(L"Udp Connection"), 41u);
  for (const auto& attach : AttachEach(&small, &large)) attach(41);
  StatisticsMetricsRegistry::UnregisterCounterSet(41);
  // Emptied before the results are compared. The next registration must yield 0 again, and its
  // name "after" must not turn up in the recorded calls.
  StatisticsMetricsRegistry::SetForTesting(nullptr);
  EXPECT_EQ(StatisticsMetricsRegistry::RegisterCounterSet(L"after"), 0u);

  EXPECT_EQ(registry->calls, (std::vector<std::wstring>{L"register Udp Connection", L"attach1 41", L"attach2 41",
                                                        L"attach3 41", L"attach4 41", L"attach5 41", L"attach6 41",
                                                        L"unregister 41"}));
  EXPECT_EQ(registry->addresses, (std::vector<const void*>{&small, &large, &small, &large, &large, &small}));
  // Only the local pointer may be left; a higher count would mean that the recording registry
  // lives on after this test.
  EXPECT_EQ(registry.use_count(), 1) << "the hook still holds the registry it was emptied of";
}

}  // namespace
}  // namespace oxtest::statistics_metrics_registry_test
