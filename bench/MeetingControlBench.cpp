// The meeting control's two paths that grow with a meeting:
// - CmdDataStream of a CMD_DATA_STREAM of 1 KiB and of 64 KiB into a regular
//   stream with 1, 2 and 10 subscribers (real stream factory; each
//   connection only counts the send and drops its completions):
//   packets per second, and the 99th percentile of one call in microseconds;
// - the admission of one more participant into a meeting of 100 and of 500
//   (catch-up of the newcomer, broadcast, processors' replay), each
//   connection only counting its sends; the newcomer leaves again outside
//   the timing.

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "meetings/CMeetingControl.h"
#include "tests/meetings/MeetingControlWorld.h"
#include "tests/peers/wire/WireMeeting.h"
#include "tests/transport/streams/StreamDoubles.h"
#include "transport/streams/PrioritizedCommandFactory.h"
#include "transport/streams/StreamFactory.h"

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace oxbench::meeting_control_bench {

namespace {

using oxtest::meetingstest::MeetingControlWorld;

double MeetingControlPercentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[index];
}

void BM_MeetingControlDataStream(benchmark::State& state) {
  oxhelper::SetLogLevel(1000);
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const auto subscribers = static_cast<std::int32_t>(state.range(1));
  boost::asio::io_context streamIo;
  MeetingControlWorld world(3, std::make_unique<oxasiolib::StreamFactory>(
                                   1, std::make_shared<oxasiolib::PrioritizedCommandFactory>(), nullptr, nullptr,
                                   streamIo.get_executor()));
  const auto source = world.Connect();
  world.Join(source, oxhelper::ParticipantIdentifier(1, 1), oxtest::meetingstest::kPresenter);
  for (std::int32_t i = 0; i < subscribers; ++i) {
    world.Join(world.Connect(), oxhelper::ParticipantIdentifier(2 + i, 2 + i), oxtest::meetingstest::kSpectator);
  }
  auto request = oxtest::meetingstest::MeetingCommand(1, oxhelper::ParticipantIdentifier(1, 1));
  oxtest::peers::WireSetBool(request, 102, true);
  world.Send(source, request);
  // From here on the connections only count.
  for (const auto& connection : world.connections) connection->keep = false;
  const oxhelper::CCommand data = oxtest::transporttest::DataCommand(1, bytes);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    world.control->CmdDataStream(data, source, false, {}, {});
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    streamIo.restart();
    streamIo.poll();
  }
  state.counters["packets_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["p99_us"] = MeetingControlPercentile(micros, 0.99);
}
BENCHMARK(BM_MeetingControlDataStream)
    ->Args({1024, 1})
    ->Args({1024, 2})
    ->Args({1024, 10})
    ->Args({65536, 1})
    ->Args({65536, 2})
    ->Args({65536, 10});

void BM_MeetingControlJoin(benchmark::State& state) {
  oxhelper::SetLogLevel(1000);
  const auto size = static_cast<std::int32_t>(state.range(0));
  MeetingControlWorld world(3);
  for (std::int32_t i = 0; i < size; ++i) {
    const auto connection = world.Connect();
    connection->keep = false;
    world.Join(connection, oxhelper::ParticipantIdentifier(10 + i, 10 + i),
               i == 0 ? oxtest::meetingstest::kOrganizer : oxtest::meetingstest::kSpectator);
  }
  const auto newcomer = world.Connect();
  newcomer->keep = false;
  const oxhelper::ParticipantIdentifier id(5, 5);
  const auto join = oxtest::meetingstest::Carrier(oxtest::meetingstest::AddParticipantCommand(id, 2));
  const auto leave = oxtest::meetingstest::Carrier(oxtest::meetingstest::MeetingCommand(5, id));
  for (auto _ : state) {
    world.control->CmdMeetingControl(join, newcomer, nullptr, false, {}, {});
    state.PauseTiming();
    world.control->CmdMeetingControl(leave, newcomer, nullptr, false, {}, {});
    world.Run();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MeetingControlJoin)->Arg(100)->Arg(500);

}  // namespace

}  // namespace oxbench::meeting_control_bench
