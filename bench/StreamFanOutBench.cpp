// The cost of relaying a stream's data: a 1-KiB CMD_DATA_STREAM through
// RegularStream::HandleIncomingCommand to 1, 10 and 100 subscribers, each
// over a prioritized sender that hands the command with its handlers to the
// participant's remote sender (as the session's plain sender does), where it
// is queued (copied) and dropped, its handlers completed at once; the
// source's completions, posted by the fan-in, are run every iteration. It
// reports ns per command and per subscriber share. And
// PrioritizedCommandFactory::Create, the one atomic step streams on
// different threads share, from 1 to 8 threads.

#include "core/commands/CCommand.h"
#include "core/commands/DataStream.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "core/runtime/PlatformDescriptors.h"
#include "tests/transport/streams/StreamDoubles.h"
#include "transport/session/IRemoteSender.h"
#include "transport/streams/IPrioritizedSender.h"
#include "transport/streams/PrioritizedCommand.h"
#include "transport/streams/PrioritizedCommandFactory.h"
#include "transport/streams/RegularStream.h"
#include "transport/streams/StreamSubscriberFactory.h"

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t kFanOutStreamId = 14;

// Queues each command (a copy, as a session's send queue holds one) and drops
// it, completing both handlers with success.
class DroppingRemoteSender : public oxasiolib::IRemoteSender {
 public:
  void SendCommand(const oxhelper::CCommand& command, oxasiolib::SendHandler handler, oxasiolib::SendHandler ackHandler,
                   oxhelper::CarrierType) override {
    m_queued = command;
    if (handler) handler({});
    if (ackHandler) ackHandler({});
  }
  void DisconnectAndEndSession(std::uint32_t) override {}
  std::uint64_t GetId() const override { return 1; }

 private:
  oxhelper::CCommand m_queued;
};

// The session's plain sender: pre-send callback, then the remote sender with
// the record's two handlers and the best carrier.
class PlainSender : public oxasiolib::IPrioritizedSender {
 public:
  explicit PlainSender(const std::shared_ptr<oxasiolib::IRemoteSender>& remote) : m_remote(remote) {}
  void SendCommand(const std::shared_ptr<oxasiolib::PrioritizedCommand>& command) override {
    const auto remote = m_remote.lock();
    if (!remote) return;
    if (command->preSend) command->preSend();
    remote->SendCommand(command->command, command->sentHandler, command->ackHandler,
                        oxhelper::CarrierType::BestCarrier);
  }
  std::shared_ptr<oxasiolib::IRemoteSender> GetRemoteSender() override { return m_remote.lock(); }

 private:
  const std::weak_ptr<oxasiolib::IRemoteSender> m_remote;
};

void BM_RegularStreamFanOut(benchmark::State& state) {
  const auto subscribers = static_cast<std::size_t>(state.range(0));
  boost::asio::io_context io;
  auto source = std::make_shared<DroppingRemoteSender>();
  oxhelper::DataStream descriptor;
  descriptor.m_sourceParticipant = oxhelper::ParticipantIdentifier(1, 100000001);
  descriptor.m_streamId = kFanOutStreamId;
  descriptor.m_priority = 128;
  auto stream = std::make_shared<oxasiolib::RegularStream>(
      source, descriptor, std::make_unique<oxasiolib::StreamSubscriberFactory>(),
      std::make_shared<oxasiolib::PrioritizedCommandFactory>(), io.get_executor());
  std::vector<std::shared_ptr<DroppingRemoteSender>> remotes;
  std::vector<std::shared_ptr<PlainSender>> senders;
  for (std::size_t i = 0; i < subscribers; ++i) {
    remotes.push_back(std::make_shared<DroppingRemoteSender>());
    senders.push_back(std::make_shared<PlainSender>(remotes.back()));
    const oxhelper::ParticipantIdentifier id(static_cast<std::int32_t>(i + 2), 100000002);
    if (stream->AddSubscriber(senders.back(), id, {}, false) != oxhelper::MeetingError_Success) {
      state.SkipWithError("subscribe failed");
      return;
    }
  }
  const oxhelper::CCommand data = oxtest::transporttest::DataCommand(kFanOutStreamId, 1024);
  std::uint64_t completed = 0;
  for (auto _ : state) {
    stream->HandleIncomingCommand(
        data, [&completed](const boost::system::error_code&) { ++completed; },
        [&completed](const boost::system::error_code&) { ++completed; });
    io.restart();
    io.poll();
  }
  if (completed != 2 * static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("completions lost");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  // CPU time per subscriber's share ("160ns").
  state.counters["per_share"] = benchmark::Counter(
      static_cast<double>(subscribers), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RegularStreamFanOut)->Arg(1)->Arg(10)->Arg(100);

void BM_PrioritizedCommandFactoryCreate(benchmark::State& state) {
  static oxasiolib::PrioritizedCommandFactory factory;
  const oxhelper::CCommand data = oxtest::transporttest::DataCommand(kFanOutStreamId, 1024);
  for (auto _ : state) {
    auto record = factory.Create(data, 128, false, kFanOutStreamId, nullptr, nullptr);
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_PrioritizedCommandFactoryCreate)->ThreadRange(1, 8)->UseRealTime();

}  // namespace
