/*
 * Checks how a carrier's congestion control counts bytes waiting to be sent and when it reports a
 * change. Bytes are added and taken off directly, without connections, and the recording session
 * collects the notices. The state has two marks: it turns congested above 60000 bytes and recovers
 * only below 20000, so a count moving between them causes no further notice. The listener only
 * receives notices; the state is kept without it. Since the count carries over from step to step,
 * the amounts in a test depend on their order.
 */
#include "transport/carrier/CongestionControl.h"

#include "core/runtime/Logging.h"
#include "platform/Clock.h"
#include "support/LogCapture.h"
#include "tests/peers/wire/WireFrames.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/TestCarrier.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace oxtest::congestion_control_test {

namespace {

using oxtest::transporttest::RecordingRemoteSession;
using oxtest::transporttest::TestCarrier;

// The congestion control of a carrier whose session (client id 7) sends the notices.
class CongestionControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(50);
    carrier_->SetCongestionControlListener(session_);
  }

  oxasiolib::CongestionControl& Control() { return carrier_->GetCongestionControl(); }
  std::vector<RecordingRemoteSession::Sent> Notices() const { return session_->SentCommands(); }
  // The braces hold two pointers, which cannot be elements of a byte vector, so this copies the
  // range between them.
  static std::vector<std::uint8_t> Body(const oxhelper::CCommand& command) {
    return {command.GetData(), command.GetData() + command.GetLength()};
  }
  // The notice's parameter command: state, outstanding bytes, client id (7), class 9.
  static std::vector<std::uint8_t> NoticeBody(std::uint8_t state, std::uint32_t outstanding) {
    std::vector<std::uint8_t> body{0x01, 0x04, 0x64, 0x04, 0x00, 0x00, 0x00, state, 0x00, 0x00, 0x00,
                                   0x65, 0x04, 0x00, 0x00, 0x00};
    // Appends the count with its lowest byte first: 60001 is 0xEA61 and becomes 61 EA 00 00.
    for (int shift = 0; shift < 32; shift += 8) body.push_back(static_cast<std::uint8_t>(outstanding >> shift));
    const std::vector<std::uint8_t> tail{0x66, 0x04, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
                                         0xFE, 0x01, 0x00, 0x00, 0x00, 0x09};
    body.insert(body.end(), tail.begin(), tail.end());
    return body;
  }

  boost::asio::io_context io_;
  // Must stay between io_ and carrier_, because each initializer uses the member before it.
  std::shared_ptr<RecordingRemoteSession> session_ = std::make_shared<RecordingRemoteSession>(io_, 4711, 7);
  std::shared_ptr<TestCarrier> carrier_ = TestCarrier::Create(session_);
  oxtest::LogCapture log_;
};

TEST_F(CongestionControlTest, CrossingTheHighMarkAndFallingBelowTheLowOneSendOneNoticeEach) {
  // One byte above the high mark, the smallest amount that counts as congestion.
  Control().BytesToSend(60001);
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_EQ(Notices()[0].command.GetCommandType(), 62);
  EXPECT_EQ(Notices()[0].selection, oxhelper::CarrierType::BestCarrier);
  EXPECT_EQ(peers::WireHex(Body(Notices()[0].command)),
            "01 04 64 04 00 00 00 01 00 00 00 65 04 00 00 00 61 EA 00 00 66 04 00 00 00 07 00 00 00 FE 01 00 00 00 09");
  EXPECT_TRUE(Control().IsCongested());

  // Brings the count to 100001 without a second notice, since the state is already congested.
  // Taking off 80001 then lands exactly on 20000.
  Control().BytesToSend(40000);
  Control().BytesWereSent(80001);
  EXPECT_EQ(Control().GetOutstandingBytes(), 20000u);
  EXPECT_EQ(Notices().size(), 1u) << "exactly the low mark does not end the congestion";
  Control().BytesWereSent(1);
  ASSERT_EQ(Notices().size(), 2u);
  EXPECT_EQ(Body(Notices()[1].command), NoticeBody(2, 19999));
  EXPECT_FALSE(Control().IsCongested());

  // 19999 + 40001 is exactly 60000, and the mark has to be exceeded.
  Control().BytesToSend(40001);
  EXPECT_EQ(Control().GetOutstandingBytes(), 60000u);
  EXPECT_EQ(Notices().size(), 2u) << "exactly the high mark is no congestion";
}

TEST_F(CongestionControlTest, WithoutASessionTheStateStillFollowsTheMarks) {
  carrier_->ClearCongestionControlListener();
  Control().BytesToSend(70000);
  EXPECT_TRUE(Control().IsCongested());
  // Leaves 10000, below the low mark, so the state recovers with nobody listening.
  Control().BytesWereSent(60000);
  EXPECT_FALSE(Control().IsCongested());
  carrier_->SetCongestionControlListener(session_);
  // Goes from 10000 to 5000 with the state already normal; attaching late does not bring up the
  // earlier crossings.
  Control().BytesWereSent(5000);
  EXPECT_TRUE(Notices().empty()) << "no crossing happened while attached";

  // A session that went away counts as none.
  {
    // The test's only reference ends with this block, so the control is left with a listener that
    // no longer exists when the next crossing happens.
    auto gone = std::make_shared<RecordingRemoteSession>(io_);
    carrier_->SetCongestionControlListener(gone);
  }
  Control().BytesToSend(70000);
  EXPECT_TRUE(Control().IsCongested());
  EXPECT_TRUE(Notices().empty());
}

TEST_F(CongestionControlTest, MoreWrittenThanOutstandingIsLoggedAndLeavesNothing) {
  Control().BytesToSend(100);
  Control().BytesWereSent(150);
  // The count stops at zero instead of wrapping round as an unsigned value would. The log line
  // shows the 100 from before the subtraction.
  EXPECT_EQ(Control().GetOutstandingBytes(), 0u);
  EXPECT_TRUE(log_.Contains(L"CongestionControl::BytesWereSent(): ClientID=7 NumBytes=150 OutstandingBytesToSend=100",
                            300));
}

TEST_F(CongestionControlTest, AHugeBacklogIsWarnedAboutAtMostOnceASecond) {
  auto clock = std::make_shared<oxplatform::ManualClock>();
  clock->SetBootTimeNanoseconds(100'000'000'000ULL);
  auto previous = oxplatform::SetClock(clock);
  // Counts matching lines rather than asking whether one exists, because the limit on repeats
  // shows only in the number.
  const auto warnings = [&] {
    int count = 0;
    for (const auto& line : log_.Lines()) {
      if (line.second.find(L"CongestionControl::BytesToSend(): ClientID=7 OutstandingBytesToSend=") !=
          std::wstring::npos) {
        ++count;
      }
    }
    return count;
  };
  Control().BytesToSend(1'200'000);
  EXPECT_EQ(warnings(), 0) << "20 times the high mark is not yet too much";
  Control().BytesToSend(1);
  EXPECT_EQ(warnings(), 1);
  clock->AdvanceMilliseconds(1000);
  // Exactly 1000 ms after the first warning is still too soon; one more millisecond lets the next
  // one through.
  Control().BytesToSend(1);
  EXPECT_EQ(warnings(), 1);
  clock->AdvanceMilliseconds(1);
  Control().BytesToSend(1);
  EXPECT_EQ(warnings(), 2);
  // The clock is global, so the earlier one has to be put back for the tests that follow.
  oxplatform::SetClock(previous);
}

}  // namespace

}  // namespace oxtest::congestion_control_test
