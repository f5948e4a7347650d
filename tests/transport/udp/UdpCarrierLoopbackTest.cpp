#include "tests/transport/udp/UdpCarrierLoopback.h"

#include "core/commands/CCommand.h"
#include "platform/LittleEndian.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/udp/UdpRecordingDoubles.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace oxtest::udp_carrier_loopback_test {
namespace {

using transporttest::RecordingRemoteSession;

// Runs the service until the condition holds (the sockets are real: this
// waits for the kernel and the controls' timers); false after a generous bound.
template <class Condition>
bool RunLoopbackUntil(boost::asio::io_context& io, Condition done) {
  for (int i = 0; i < 6000 && !done(); ++i) {
    io.restart();
    io.run_for(std::chrono::milliseconds(50));
  }
  return done();
}

// A CMD_DATA_STREAM of stream 9 with its local number, carrying the index.
oxhelper::CCommand DataCommand(std::uint32_t index) {
  std::vector<std::uint8_t> body(12 + 1000, 0x5A);
  oxplatform::PutUInt16LE(body.data(), 12);
  oxplatform::PutUInt16LE(body.data() + 2, 0);
  oxplatform::PutUInt32LE(body.data() + 4, index + 1);
  oxplatform::PutUInt32LE(body.data() + 8, 9);
  oxplatform::PutUInt32LE(body.data() + 12, index);
  return oxhelper::CCommand(107, body.data(), static_cast<std::uint32_t>(body.size()));
}

// Data commands over two UDP carriers with version 2, with and without a
// lossy link: each arrives once, in order.
TEST(UdpCarrierLoopbackTest, DataCommandsArriveOnceInOrderOverALossyLink) {
  struct Case {
    unsigned dropPerMille;
    unsigned duplicatePerMille;
  };
  for (const Case& c : {Case{0, 0}, Case{50, 10}}) {
    boost::asio::io_context io;
    auto sender = std::make_shared<RecordingRemoteSession>(io, 1);
    auto receiver = std::make_shared<RecordingRemoteSession>(io, 2);
    udptest::UdpCarrierLoopback::Options options;
    options.dropPerMille = c.dropPerMille;
    options.duplicatePerMille = c.duplicatePerMille;
    options.seed = 7;
    constexpr std::uint32_t kCount = 1000;
    {
      udptest::UdpCarrierLoopback pair(io, sender, receiver, options);
      for (std::uint32_t i = 0; i < kCount; ++i) pair.a.carrier->SendCmd(DataCommand(i), {}, {});
      ASSERT_TRUE(RunLoopbackUntil(io, [&]() { return receiver->DeliveredCommands().size() >= kCount; }))
          << "drop " << c.dropPerMille << ": " << receiver->DeliveredCommands().size() << " arrived";
      const auto delivered = receiver->DeliveredCommands();
      ASSERT_EQ(delivered.size(), kCount);
      for (std::uint32_t i = 0; i < kCount; ++i) {
        ASSERT_EQ(oxplatform::GetUInt32LE(delivered[i].command.GetData() + 12), i) << "drop " << c.dropPerMille;
      }
      if (c.dropPerMille > 0) EXPECT_GT(pair.a.socket->dropped, 0u);
      pair.Close();
      io.restart();
      io.poll();
    }
    sender->ClearRecords();
    receiver->ClearRecords();
    io.restart();
    io.poll();
  }
}

}  // namespace
}  // namespace oxtest::udp_carrier_loopback_test
