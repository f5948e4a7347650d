// Bandwidth-test packets from the peer, and the 16-byte bandwidth record read
// from a command parameter. The first byte picks the kind of input.
//
// Packets: records of one byte each followed by the packet; a byte with bit 7
// set instead advances a manual clock by (its low bits) x 100 ms and runs the
// due test. Only the answer of a run in flight counts: no test reports more
// results than it started runs, whatever the peer sends.

#include "core/bandwidth/CBandwidthEstimator.h"
#include "core/bandwidth/CCapacityTest.h"
#include "core/bandwidth/CRoundTripTimeTest.h"
#include "core/bandwidth/ClientBandwidthResult.h"
#include "core/bandwidth/TestPacketHeader.h"
#include "core/commands/CommandNames.h"
#include "platform/Clock.h"
#include "FuzzSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace oxfuzz::bandwidth_test_packet_fuzz {

namespace {

class FuzzEstimator : public oxhelper::CBandwidthEstimator {
 public:
  FuzzEstimator() : CBandwidthEstimator([](std::uint32_t maximum) { return maximum; }) {}
  void SendCommand(const oxhelper::CCommand& command) override {
    oxhelper::TestPacketHeader header;
    if (!oxhelper::TestPacketHeader::ReadFrom(command.GetData(), command.GetLength(), header)) __builtin_trap();
    // A ping starts a round-trip run; an answer to the peer starts nothing.
    if (!header.IsResponse()) ++runs[header.testType];
  }
  void SendCommands(const std::vector<oxhelper::CCommand>& commands) override {
    if (!commands.empty()) ++runs[oxhelper::kBandwidthTestCapacity];
  }
  void OnTestResult(const oxhelper::ClientBandwidthResult& result) override { ++results[result.testType]; }
  std::map<std::int32_t, std::size_t> runs;
  std::map<std::int32_t, std::size_t> results;
};

// Installs a manual clock for one input.
struct ClockScope {
  ClockScope() : previous(oxplatform::SetClock(clock)) {}
  ~ClockScope() { oxplatform::SetClock(previous); }
  std::shared_ptr<oxplatform::ManualClock> clock = std::make_shared<oxplatform::ManualClock>();
  std::shared_ptr<const oxplatform::IClock> previous;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;

  if (mode & 1) {
    const auto record = oxhelper::ClientBandwidthResultFromByteArray(data, static_cast<std::uint32_t>(size));
    const oxhelper::ByteArrayTuple bytes = oxhelper::ClientBandwidthResultToByteArray(record);
    if (size == 16 && std::memcmp(bytes.second.get(), data, 16) != 0) __builtin_trap();
    return 0;
  }

  ClockScope clock;
  FuzzEstimator estimator;
  estimator.AddTest(std::make_unique<oxhelper::CCapacityTest>(estimator, 64, 40));
  estimator.AddTest(std::make_unique<oxhelper::CRoundTripTimeTest>(estimator));
  estimator.Start();
  estimator.RunDueTest();
  std::size_t offset = 0;
  while (offset < size) {
    const std::uint8_t op = data[offset];
    if (op & 0x80) {
      clock.clock->AdvanceMilliseconds((op & 0x7F) * 100);
      estimator.RunDueTest();
      ++offset;
      continue;
    }
    const std::size_t length = std::min<std::size_t>(op, size - offset - 1);
    oxhelper::CCommand packet(oxhelper::CMD_BANDWIDTH_TEST, data + offset + 1, static_cast<std::uint32_t>(length));
    estimator.ProcessTestPacket(packet);
    offset += 1 + length;
  }
  if (estimator.GetScheduledCount() > 2) __builtin_trap();  // one entry per test at most
  for (const auto& [type, count] : estimator.results) {
    if (count > estimator.runs[type]) __builtin_trap();
  }
  estimator.Stop();
  return 0;
}

}  // namespace oxfuzz::bandwidth_test_packet_fuzz
