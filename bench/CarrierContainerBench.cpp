// The carrier lookup every send makes: the best carrier resolved for the
// command's preference, then the carrier of that selection under the
// container's mutex, on one thread and on eight sharing one container.
#include <benchmark/benchmark.h>

#include "core/runtime/PlatformDescriptors.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/RoleCarrier.h"
#include "transport/carrier/CarrierContainer.h"

#include <boost/asio/io_context.hpp>

#include <memory>

namespace oxbench::carrier_container_bench {

namespace {

using oxasiolib::CarrierContainer;
using oxhelper::CarrierType;
using oxtest::transporttest::RoleCarrier;

// One session with Router, UdpToPartner and UdpToRouter carriers; the Router carrier is active.
struct LookupSession {
  LookupSession()
      : session(std::make_shared<oxtest::transporttest::RecordingRemoteSession>(io)),
        container(std::make_unique<CarrierContainer>(*session)) {
    for (const CarrierType role : {CarrierType::Router, CarrierType::UdpToPartner, CarrierType::UdpToRouter}) {
      container->AddCarrier(RoleCarrier::Create(session, role));
    }
  }
  boost::asio::io_context io;
  std::shared_ptr<oxtest::transporttest::RecordingRemoteSession> session;
  std::unique_ptr<CarrierContainer> container;
};

LookupSession& SharedLookupSession() {
  static LookupSession* shared = new LookupSession();  // lives for the program
  return *shared;
}

void BM_CarrierLookup(benchmark::State& state) {
  CarrierContainer& container = *SharedLookupSession().container;
  const bool preferLossy = state.range(0) != 0;
  for (auto _ : state) {
    const CarrierType selection = CarrierContainer::ResolveBestCarrier(CarrierType::BestCarrier, preferLossy);
    benchmark::DoNotOptimize(container.GetCarrier(selection));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CarrierLookup)->ArgName("preferLossy")->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

}  // namespace oxbench::carrier_container_bench
