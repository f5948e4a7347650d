/*
 * Times reading an integer property, setting one while a slot is connected to it, and firing an
 * event at one or four handlers. The two property benchmarks each build their own handler with 100
 * properties over a persistent domain that lives in memory. The event benchmark registers its
 * handlers before the timed loop, but makes a new property set for each event, so that set's
 * creation is part of the figure.
 */
#include <benchmark/benchmark.h>

#include <memory>

#include "core/runtime/Logging.h"
#include "core/runtime/PropertyHandler.h"
#include "core/settings/CEventHub.h"

namespace oxbench::property_bench {

namespace {

// A persistent domain that keeps what it is given, so that the measurement is
// the handler's own path (layers, lock, signals).
class MemoryPersistentDomain : public oxhelper::SettingsDomainBase, public oxhelper::ISettingsDomainPersistent {
 public:
  MemoryPersistentDomain() : SettingsDomainBase(oxhelper::SettingsDomainPersistentType, "Persistent Domain", 0, {}) {}
  void SetPropInternal(const std::wstring& name, const oxhelper::PropertyFlags&, const SettingsValue& value,
                       const SettingsValue&, const SettingsValue&, bool, int, const oxhelper::PropertyFlags&,
                       const std::shared_ptr<oxhelper::StorageInterface>&, oxhelper::PropertyChangedBy) override {
    // Only the name and the value are kept; flags, storage and the origin of the change are
    // dropped.
    SetValue(name, value);
  }
  bool LoadFromStorage(const std::shared_ptr<oxhelper::StorageInterface>&, const oxhelper::PropertyFlags&,
                       const std::shared_ptr<oxhelper::PropertyHandler>&) override {
    return false;
  }
  void SetStorage(const std::shared_ptr<oxhelper::StorageInterface>&) override {}
  std::shared_ptr<oxhelper::StorageInterface> GetStorage() const override { return nullptr; }
  oxhelper::PropertyFlags GetKind() const override { return oxhelper::kMachineSettingsKind; }
  // The answer is the same for each name, since SetChangedBy stores nothing.
  oxhelper::PropertyChangedBy GetChangedBy(const std::wstring&) const override { return oxhelper::ChangedByUser; }
  void SetChangedBy(const std::wstring&, oxhelper::PropertyChangedBy) override {}
};

std::shared_ptr<oxhelper::PropertyHandler> MakeHandler() {
  auto handler = std::make_shared<oxhelper::PropertyHandler>(std::make_shared<MemoryPersistentDomain>());
  // Key0 to Key99 each start with their index as value, so Key50 starts at 50.
  for (int i = 0; i < 100; ++i) handler->AddProperty(L"Key" + std::to_wstring(i), std::int32_t{i}, 1, 2);
  return handler;
}

void BM_PropertyGetInt(benchmark::State& state) {
  auto handler = MakeHandler();
  const std::wstring name = L"Key50";
  for (auto _ : state) benchmark::DoNotOptimize(handler->GetInt(name));
}
BENCHMARK(BM_PropertyGetInt);

void BM_PropertySetIntWithSlot(benchmark::State& state) {
  auto handler = MakeHandler();
  const std::wstring name = L"Key50";
  int seen = 0;
  handler->ConnectIntPropertyChanged(name, [&](const std::wstring&, int v) { seen += v; }, 0);
  std::int32_t value = 0;
  // Counting up makes every set differ from the value before it, so no call repeats the stored
  // one.
  for (auto _ : state) handler->SetProperty(name, ++value, false, oxhelper::ChangedByUser);
  benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_PropertySetIntWithSlot);

// Adds up the session ids it receives; as the benchmark sends 1, count rises by one per event
// delivered.
class CountingHandler : public oxshared::IEventHandler {
 public:
  explicit CountingHandler(std::shared_ptr<oxshared::CEventHub> hub) : IEventHandler(std::move(hub)) {}
  void HandleEvent(oxshared::eEventType, std::shared_ptr<oxshared::CEventProperties> p) override {
    count += p->GetInt(oxshared::EventParam::SessionId);
  }
  long count = 0;
};

void BM_EventHubFire(benchmark::State& state) {
  auto hub = std::make_shared<oxshared::CEventHub>();
  std::vector<std::shared_ptr<CountingHandler>> handlers;
  for (int i = 0; i < state.range(0); ++i) {
    // The vector holds a reference to each handler until the function returns, whatever the hub
    // itself keeps.
    handlers.push_back(std::make_shared<CountingHandler>(hub));
    hub->RegisterEvent(oxshared::EventStatefulSessionStateChanged, handlers.back());
  }
  for (auto _ : state) {
    auto properties = std::make_shared<oxshared::CEventProperties>();
    properties->SetInt(oxshared::EventParam::SessionId, 1);
    properties->SetInt(oxshared::EventParam::StatefulSessionState, 2);
    hub->FireEvent(oxshared::EventStatefulSessionStateChanged, properties);
  }
}
BENCHMARK(BM_EventHubFire)->Arg(1)->Arg(4);

}  // namespace

}  // namespace oxbench::property_bench
