// Two hole punchers in one process over loopback (tests/network/udp/
// HolePunchPair.h): both protocols and both sides' modes reach their
// results; each side's peer is the other's socket and both carry 1008 bytes.

#include "tests/network/udp/HolePunchPair.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace oxtest::hole_punch_pair_test {
namespace {

using oxtest::holepunch::HolePunchPair;
using oxtest::holepunch::HolePunchPairSide;

class HolePunchPairTest : public ::testing::Test {
 protected:
  HolePunchPairTest() { oxhelper::SetLogLevel(100); }
  ~HolePunchPairTest() override { oxhelper::SetLogLevel(previousLogLevel); }

  void DumpLog() {
    for (const auto& [level, text] : log.Lines()) ADD_FAILURE() << level << " " << std::string(text.begin(), text.end());
  }

  void Run(std::int32_t level, bool aMode) {
    HolePunchPair pair;
    pair.Start(level, aMode);
    // A side succeeds when the partner tells it to prepare the switch, or on
    // reaching SendReceivePossible when the partner announced observed
    // endpoints; one left there gets the partner's report of the switch.
    if (!pair.RunUntil([&pair]() { return pair.Settled(); })) {
      DumpLog();
      FAIL() << "A in " << pair.a.puncher->GetMachine()->GetMainState().name() << ", B in "
             << pair.b.puncher->GetMachine()->GetMainState().name();
    }
    pair.ReportSwitch();
    ASSERT_TRUE(pair.RunUntil([&pair]() { return pair.a.result && pair.b.result; }));
    boost::system::error_code error;
    for (HolePunchPairSide* side : {&pair.a, &pair.b}) {
      HolePunchPairSide& other = side == &pair.a ? pair.b : pair.a;
      EXPECT_EQ(*side->result, oxasiolib::ConnectResult::Connected);
      EXPECT_EQ(side->results, 1);
      EXPECT_EQ(side->puncher->GetMachine()->GetConnection()->GetRemoteEndpoint(),
                other.puncher->GetMachine()->GetConnection()->GetLocalEndpoint(error));
      EXPECT_EQ(side->connection->GetMaxPayload(), 1008);
    }
    EXPECT_GE(pair.destination1.answered + pair.destination2.answered, 2);
    if (::testing::Test::HasFailure()) DumpLog();
  }

  const int previousLogLevel = oxhelper::GetLogLevel();
  LogCapture log;
};

TEST_F(HolePunchPairTest, TheHandshakeProtocolReachesBothResults) { Run(41, true); }

TEST_F(HolePunchPairTest, TheHandshakeProtocolWithTheOtherSideAsking) { Run(41, false); }

TEST_F(HolePunchPairTest, TheOldProtocolReachesBothResults) { Run(38, true); }

TEST_F(HolePunchPairTest, TheOldProtocolWithTheOtherSideAsking) { Run(38, false); }

}  // namespace
}  // namespace oxtest::hole_punch_pair_test
