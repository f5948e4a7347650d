// Two whole secure networks on an in-memory router, run from one strand on
// the benchmark's thread: the set-up of a connection (handshake, encryption,
// the first small command and its answer; counters p50_ms and p95_ms), and
// round trips of small commands on an established connection (items/s).
#include "core/runtime/Logging.h"
#include "encryption/securenetwork/SecureNetworkHelper.h"
#include "tests/peers/securenetwork/InMemorySecureNetworks.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t kBenchDeviceA = 1000;
constexpr std::uint32_t kBenchDeviceB = 2000;
constexpr std::uint8_t kBenchClass = 40;

double BenchPercentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

struct BenchNetworks {
  BenchNetworks() {
    oxhelper::SetLogLevel(1000);
    answering = b.network->RegisterCommandClassReceiver(kBenchClass, [](const oxencrypt::SecureNetworkData& data) {
      oxhelper::BCommand answer(2, kBenchClass, nullptr);
      oxencrypt::SecureNetworkHelper::AnswerRCmdAck(data.acknowledgement,
                                                    oxhelper::CByteArrayWrapper(answer.Serialize(), 1));
    });
  }
  ~BenchNetworks() { strand->RunAll(); }

  // One small command from A to B and its answer; false when it failed.
  bool RoundTrip() {
    oxhelper::BCommand command(1, kBenchClass, nullptr);
    command.AddParamInt(1, 42);
    bool ok = false;
    a.network->SendCommand(kBenchDeviceB, command,
                           [&ok](const boost::system::error_code& error, const oxhelper::BCommand& reply) {
                             ok = !error && reply.GetCommandType() == 2;
                           });
    strand->RunAll();
    return ok;
  }

  std::shared_ptr<oxtest::ManualStrand> strand = oxtest::ManualStrand::Create();
  std::shared_ptr<oxtest::InMemoryRouter> router = std::make_shared<oxtest::InMemoryRouter>(strand);
  oxtest::SecureNetworkTestDevice a{router, kBenchDeviceA, 0};
  oxtest::SecureNetworkTestDevice b{router, kBenchDeviceB, 1};
  boost::signals2::scoped_connection answering;
};

void BM_SecureNetworkConnectionSetUp(benchmark::State& state) {
  BenchNetworks networks;
  std::vector<double> milliseconds;
  for (auto _ : state) {
    state.PauseTiming();
    networks.a.implementation->CloseAllConnections();
    networks.b.implementation->CloseAllConnections();
    networks.strand->RunAll();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (!networks.RoundTrip()) state.SkipWithError("the command failed");
    milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["p50_ms"] = BenchPercentile(milliseconds, 0.50);
  state.counters["p95_ms"] = BenchPercentile(milliseconds, 0.95);
}
BENCHMARK(BM_SecureNetworkConnectionSetUp)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SecureNetworkRoundTrips(benchmark::State& state) {
  BenchNetworks networks;
  if (!networks.RoundTrip()) state.SkipWithError("no connection");
  for (auto _ : state) {
    if (!networks.RoundTrip()) state.SkipWithError("the command failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SecureNetworkRoundTrips)->Unit(benchmark::kMicrosecond);

}  // namespace
