// The connection map with 10 000 peers, one connection each (connection
// doubles: only the map's own work is measured): the lookup of the
// connection to send on, the lookup by peer and connection ID, and one
// cleanup pass that finds none or all of them idle.
#include "encryption/securenetwork/SecureNetworkConnectionMap.h"
#include "tests/peers/securenetwork/RecordingSecureNetwork.h"
#include "tests/peers/securenetwork/RecordingSecureNetworkConnection.h"
#include "tests/peers/securenetwork/TestSecureNetworkPlattform.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace oxbench::secure_network_connection_map_bench {

namespace {

constexpr std::uint32_t kPeers = 10000;
constexpr std::uint32_t kFirstPeer = 100000;

// A map over connection doubles, with a tick count the benchmark sets and no timer.
struct MapWithPeers {
  MapWithPeers() {
    map = std::make_shared<oxencrypt::SecureNetworkConnectionMap>(
        std::make_shared<oxtest::RecordingSecureNetworkConnectionFactory>(), [this] { return ticks.load(); },
        [](std::function<void()>, const boost::posix_time::time_duration&) {
          return std::shared_ptr<oxhelper::IRecurringTimer>();
        });
    Fill();
  }

  void Fill() {
    connectionIDs.clear();
    for (std::uint32_t i = 0; i < kPeers; ++i)
      connectionIDs.push_back(map->GetConnection(kFirstPeer + i, network)->GetConnectionID());
  }

  std::atomic<std::uint64_t> ticks{1000000};
  std::shared_ptr<oxtest::RecordingSecureNetwork> network = std::make_shared<oxtest::RecordingSecureNetwork>(
      std::make_shared<oxtest::TestSecureNetworkPlattform>(1, std::vector<std::uint32_t>{}));
  std::shared_ptr<oxencrypt::SecureNetworkConnectionMap> map;
  std::vector<std::uint32_t> connectionIDs;
};

void BM_GetConnection(benchmark::State& state) {
  MapWithPeers peers;
  std::uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(peers.map->GetConnection(kFirstPeer + i, peers.network));
    i = (i + 7919) % kPeers;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetConnection);

void BM_FindConnection(benchmark::State& state) {
  MapWithPeers peers;
  std::uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(peers.map->FindConnection(kFirstPeer + i, peers.connectionIDs[i]));
    i = (i + 7919) % kPeers;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindConnection);

// Arg 0: no connection idle; 1: all of them idle and reset (each leaving
// both indexes through the state-change path).
void BM_CleanupPass(benchmark::State& state) {
  const bool allIdle = state.range(0) != 0;
  MapWithPeers peers;
  for (auto _ : state) {
    state.PauseTiming();
    if (allIdle && peers.map->GetAllConnections().empty()) peers.Fill();
    peers.ticks =
        allIdle ? peers.ticks + oxencrypt::SecureNetworkConnectionMap::kIdleTimeoutMs + 1 : peers.ticks.load();
    state.ResumeTiming();
    peers.map->RemoveIdleConnections();
  }
  state.SetItemsProcessed(state.iterations() * kPeers);
}
BENCHMARK(BM_CleanupPass)->ArgName("all_idle")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace oxbench::secure_network_connection_map_bench
