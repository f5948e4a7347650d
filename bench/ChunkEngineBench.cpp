// The chunk engine end to end in memory: a memory source read by the data
// transmitter of an outgoing transfer, every chunk command serialised and
// parsed on the receiving side's command thread into an incoming transfer
// and a memory sink (bytes counted, not kept), every acknowledgement
// serialised and parsed back on the sending side's command thread. Chunks of
// 1 MiB and 32255 bytes, windows 0, 10 and 100 (the window fixed whatever the
// transfer control grants), 32 MiB an item: MB/s of data moved, and the most
// chunks in flight (chunks handed to the send function that no
// acknowledgement the transfer took has answered yet, read before each chunk
// and counted with it: never above window + 1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/DataTransceiverType.h"
#include "datatransceiver/TransferControl.h"
#include "datatransceiver/TransferParticipantOptions.h"
#include "tests/datatransceiver/CommandThread.h"
#include "tests/datatransceiver/MemoryDataSink.h"
#include "tests/datatransceiver/MemoryDataSource.h"
#include "tests/datatransceiver/TestIncomingTransfer.h"
#include "tests/datatransceiver/TestOutgoingTransfer.h"
#include "tests/datatransceiver/WindowedTransmitter.h"

namespace {

using namespace oxdatatransceiver;
using oxtest::datatransceiver::CommandThread;
using oxtest::datatransceiver::MemoryDataSink;
using oxtest::datatransceiver::MemoryDataSource;
using oxtest::datatransceiver::TestIncomingTransfer;
using oxtest::datatransceiver::TestOutgoingTransfer;
using oxtest::datatransceiver::WindowedTransmitter;

constexpr std::size_t kItemBytes = 32u << 20;

const std::shared_ptr<const std::string>& ItemData() {
  static const auto data = [] {
    std::string bytes(kItemBytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 9));
    return std::make_shared<const std::string>(std::move(bytes));
  }();
  return data;
}

// A sink that tells when its item has ended.
class SignallingSink : public MemoryDataSink {
 public:
  using MemoryDataSink::MemoryDataSink;
  void FinishFile(std::uint32_t index, std::int32_t status, const SinkRequestFunction& request) override {
    MemoryDataSink::FinishFile(index, status, request);
    {
      std::lock_guard lock(m_mutex);
      m_done = true;
    }
    m_changed.notify_all();
  }
  void Wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_done; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_done = false;
};

// Moves one item; the most chunks in flight.
std::size_t MoveItem(ChunkSize chunk, std::uint32_t window) {
  // 1 MiB chunks come with protocol version 3; 32255-byte chunks for a steered
  // transfer with an older partner of a transceiver other than the classical one.
  auto control = chunk == TransferControl::kStandardChunkSize
                     ? std::make_shared<TransferControl>(2, DataTransceiverType::ClassicalFileTransfer, 3)
                     : std::make_shared<TransferControl>(2, DataTransceiverType::Clipboard, 2);
  auto options = std::make_shared<TransferParticipantOptions>(2, nullptr, 3);
  MemoryDataSink::Options sinkOptions;
  sinkOptions.sizes = {kItemBytes};
  sinkOptions.discard = true;
  auto sink = std::make_shared<SignallingSink>(sinkOptions);
  auto source = std::make_shared<MemoryDataSource>(ItemData());

  CommandThread sendingSide;
  CommandThread receivingSide;
  std::shared_ptr<TestOutgoingTransfer> outgoing;
  std::shared_ptr<TestIncomingTransfer> incoming;
  std::atomic<std::size_t> chunksSent{0};
  std::atomic<std::size_t> mostInFlight{0};

  TestOutgoingTransfer::Setup out;
  out.options = options;
  out.control = control;
  out.source = source;
  out.send = [&](oxhelper::BCommand& command, const auto&) {
    if (command.GetParam(4).first != 0) ++chunksSent;
    const oxhelper::ByteArrayTuple bytes = command.Serialize();
    receivingSide.Post(
        [&incoming, bytes] { incoming->ProcessCommand(oxhelper::BCommand::CreateFromByteArray(bytes)); });
  };
  out.makeTransmitter = [&](std::uint32_t id, SourceRequestFunction request, std::shared_ptr<TransferControl> ctl) {
    return WindowedTransmitter::Create(id, source, std::move(request), std::move(ctl), window);
  };
  outgoing = std::make_shared<TestOutgoingTransfer>(out);

  TestIncomingTransfer::Setup in;
  in.options = options;
  in.control = control;
  in.sink = sink;
  in.send = [&](oxhelper::BCommand& command, const auto&) {
    const oxhelper::ByteArrayTuple bytes = command.Serialize();
    sendingSide.Post([&outgoing, bytes] {
      const auto parsed = oxhelper::BCommand::CreateFromByteArray(bytes);
      // The item request starts the item, as the request handler would.
      if (parsed->HasParam(3) && !parsed->HasParam(5)) {
        outgoing->StartItem(0, false, 0);
      } else {
        outgoing->ProcessCommand(parsed);
      }
    });
  };
  incoming = std::make_shared<TestIncomingTransfer>(in);

  source->OnRead([&](std::size_t) {
    const std::size_t inFlight = chunksSent.load() - outgoing->acknowledgements.load() + 1;
    std::size_t most = mostInFlight.load();
    while (inFlight > most && !mostInFlight.compare_exchange_weak(most, inFlight)) {
    }
  });
  outgoing->Start();
  incoming->Start();
  incoming->StartItem(0, 0);
  sink->Wait();
  sendingSide.Stop();
  receivingSide.Stop();
  if (sink->Bytes() != kItemBytes) return ~std::size_t{0};
  return mostInFlight.load();
}

void BM_ChunkEngine(benchmark::State& state) {
  oxhelper::SetLogLevel(300);
  const auto chunk = static_cast<ChunkSize>(state.range(0));
  const auto window = static_cast<std::uint32_t>(state.range(1));
  ItemData();
  std::size_t most = 0;
  for (auto _ : state) most = std::max(most, MoveItem(chunk, window));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kItemBytes));
  state.counters["most_in_flight"] = static_cast<double>(most);
  if (most > window + 1) state.SkipWithError("more chunks in flight than the window allows, or data lost");
}
BENCHMARK(BM_ChunkEngine)
    ->ArgNames({"chunk", "window"})
    ->ArgsProduct({{1 << 20, 32255}, {0, 10, 100}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
