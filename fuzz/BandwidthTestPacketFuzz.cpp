// Bandwidth-test packets from the peer, and the 16-byte bandwidth record read
// from a command parameter. The first byte picks the kind of input.

#include "core/bandwidth/CBandwidthEstimator.h"
#include "core/bandwidth/CCapacityTest.h"
#include "core/bandwidth/CRoundTripTimeTest.h"
#include "core/bandwidth/ClientBandwidthResult.h"
#include "core/commands/CommandNames.h"
#include "core/runtime/Logging.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

class FuzzEstimator : public oxhelper::CBandwidthEstimator {
 public:
  FuzzEstimator() : CBandwidthEstimator([](std::uint32_t maximum) { return maximum; }) {}
  void SendCommand(const oxhelper::CCommand&) override { ++sent; }
  void SendCommands(const std::vector<oxhelper::CCommand>& commands) override { sent += commands.size(); }
  void OnTestResult(const oxhelper::ClientBandwidthResult&) override { ++results; }
  std::size_t sent = 0;
  std::size_t results = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    oxhelper::SetLogLevel(1000);
    return true;
  }();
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

  FuzzEstimator estimator;
  estimator.AddTest(std::make_unique<oxhelper::CCapacityTest>(estimator, 64, 40));
  estimator.AddTest(std::make_unique<oxhelper::CRoundTripTimeTest>(estimator));
  estimator.Start();
  estimator.RunDueTest();
  // The input may hold several packets, each preceded by a one-byte length.
  std::size_t offset = 0;
  while (offset < size) {
    const std::size_t length = std::min<std::size_t>(data[offset], size - offset - 1);
    oxhelper::CCommand packet(oxhelper::CMD_BANDWIDTH_TEST, data + offset + 1, static_cast<std::uint32_t>(length));
    estimator.ProcessTestPacket(packet);
    offset += 1 + length;
  }
  if (estimator.GetScheduledCount() > 2) __builtin_trap();  // one entry per test at most
  estimator.Stop();
  return 0;
}
