#pragma once
// The relay loop that the stream benchmarks share: `subscribers` participants
// subscribe over the session's plain sender to remote senders that queue
// (copy) and drop each command, completing it at once; each iteration hands
// a 1-KiB CMD_DATA_STREAM to the stream and runs the source's completions,
// which the stream posts. Reports the CPU time per subscriber's share
// ("per_share") and fails when a completion or a share is lost.

#include "core/commands/CCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "tests/transport/streams/StreamDoubles.h"
#include "transport/streams/IStream.h"

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace oxbench {

inline void RunStreamFanOut(benchmark::State& state, oxasiolib::IStream& stream, boost::asio::io_context& io,
                            std::size_t subscribers) {
  std::vector<std::shared_ptr<oxtest::transporttest::DroppingRemoteSender>> remotes;
  std::vector<std::shared_ptr<oxtest::transporttest::PlainPrioritizedSender>> senders;
  for (std::size_t i = 0; i < subscribers; ++i) {
    remotes.push_back(std::make_shared<oxtest::transporttest::DroppingRemoteSender>());
    senders.push_back(std::make_shared<oxtest::transporttest::PlainPrioritizedSender>(remotes.back()));
    const oxhelper::ParticipantIdentifier id(static_cast<std::int32_t>(i + 2), 100000002);
    if (stream.AddSubscriber(senders.back(), id, {}, false) != oxhelper::MeetingError_Success) {
      state.SkipWithError("subscribe failed");
      return;
    }
  }
  const oxhelper::CCommand data = oxtest::transporttest::DataCommand(stream.GetStreamID(), 1024);
  std::uint64_t completed = 0;
  for (auto _ : state) {
    stream.HandleIncomingCommand(
        data, [&completed](const boost::system::error_code&) { ++completed; },
        [&completed](const boost::system::error_code&) { ++completed; });
    io.restart();
    io.poll();
  }
  const auto iterations = static_cast<std::uint64_t>(state.iterations());
  if (completed != 2 * iterations) state.SkipWithError("completions lost");
  if (stream.GetForwardedCount() != static_cast<std::uint32_t>(subscribers * iterations)) {
    state.SkipWithError("shares lost");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(iterations));
  state.counters["per_share"] = benchmark::Counter(
      static_cast<double>(subscribers), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace oxbench
