// Commands a carrier takes in per second: batches of V1 frames (a rotated
// type, so that every body is rotated back) handed to ReceiveData as a
// connection hands over what it read, cut, checked and delivered to the
// session on its strand. Bodies of 64 bytes and 4 KiB.
#include <benchmark/benchmark.h>

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/TestCarrier.h"
#include "transport/buffers/CmdBufferImpl.h"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace oxbench::carrier_receive_bench {

namespace {

// Counts what is delivered instead of keeping it.
class CountingSession : public oxtest::transporttest::RecordingRemoteSession {
 public:
  using RecordingRemoteSession::RecordingRemoteSession;
  void ProcessCommand(const oxhelper::CCommand&, oxhelper::CarrierType) override { ++delivered; }
  std::uint64_t delivered = 0;
};

// About 256 KiB of frames read at once.
std::vector<std::uint8_t> ReceivedFrames(std::size_t body, std::size_t* count) {
  std::vector<std::uint8_t> data(body);
  std::uint32_t x = 11;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  const oxhelper::CCommand command(20, data.data(), static_cast<std::uint32_t>(data.size()));
  std::stringbuf stream;
  *count = 0;
  while (stream.str().size() < (256u << 10)) {
    command.PushInStreambufV1(stream);
    ++*count;
  }
  const std::string text = stream.str();
  return {text.begin(), text.end()};
}

void BM_CarrierReceive(benchmark::State& state) {
  oxhelper::SetLogLevel(400);
  std::size_t perBatch = 0;
  const std::vector<std::uint8_t> batch = ReceivedFrames(static_cast<std::size_t>(state.range(0)), &perBatch);
  boost::asio::io_context io;
  auto session = std::make_shared<CountingSession>(io);
  auto carrier = oxtest::transporttest::TestCarrier::Create(session);
  for (auto _ : state) {
    carrier->ReceiveData(std::make_shared<oxasiolib::CmdBufferImpl>(batch.data(), batch.size()), nullptr);
    io.restart();
    io.poll();
  }
  if (session->delivered != perBatch * state.iterations()) state.SkipWithError("commands lost");
  state.SetItemsProcessed(static_cast<std::int64_t>(session->delivered));
  state.SetBytesProcessed(static_cast<std::int64_t>(batch.size() * state.iterations()));
}
BENCHMARK(BM_CarrierReceive)->Arg(64)->Arg(4096);

}  // namespace

}  // namespace oxbench::carrier_receive_bench
