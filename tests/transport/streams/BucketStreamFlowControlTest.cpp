#include "core/runtime/Logging.h"
#include "platform/Clock.h"
#include "support/LogCapture.h"
#include "transport/streams/BucketStreamFlowControl.h"
#include "transport/streams/DeactivatedBucketStreamFlowControl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::bucket_stream_flow_control_test {
namespace {

using oxasiolib::BucketStreamFlowControl;

constexpr std::uint32_t kEnd = 0x10;  // last command of a bucket

class BucketStreamFlowControlTest : public ::testing::Test {
 protected:
  BucketStreamFlowControlTest() { oxhelper::SetLogLevel(0); }

  // Moves the clock to `micros` microseconds after the start.
  void At(std::int64_t micros) { clock->SetBootTimeNanoseconds(static_cast<std::uint64_t>(micros) * 1000); }

  // Counts the lines containing the text.
  std::size_t Lines(const std::wstring& text, int level) const {
    std::size_t n = 0;
    for (const auto& [lineLevel, line] : log.Lines()) {
      if (lineLevel == level && line.find(text) != std::wstring::npos) ++n;
    }
    return n;
  }

  // Counts the lines ending with the text.
  std::size_t LinesEndingWith(const std::wstring& text, int level) const {
    std::size_t n = 0;
    for (const auto& [lineLevel, line] : log.Lines()) {
      if (lineLevel == level && line.size() >= text.size() &&
          line.compare(line.size() - text.size(), text.size(), text) == 0) {
        ++n;
      }
    }
    return n;
  }

  std::shared_ptr<oxplatform::ManualClock> clock = std::make_shared<oxplatform::ManualClock>(0);
  BucketStreamFlowControl control{clock, 0.8f};
  LogCapture log;
};

TEST_F(BucketStreamFlowControlTest, AtTheInitialEstimatesABucketPausesForItsBacklog) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> commands;  // bytes of the bucket's commands; the last ends it
    std::optional<std::int64_t> pause;    // none: not paused
  } cases[] = {
      // 1 byte per us, divided by 0.8 in 32-bit float: exactly 125,000 (double would truncate to 124,999).
      {"100,000 bytes", {100'000}, 125'000},
      {"the same bytes over three commands", {30'000, 30'000, 40'000}, 125'000},
      {"a backlog of 50,000 pauses the shortest pause", {40'000}, 80'000},
      {"a backlog of 9,000,000 pauses the longest", {7'200'000}, 5'000'000},
      {"a backlog of 40,000 does not pause", {32'000}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BucketStreamFlowControl fresh(clock, 0.8f);
    At(0);
    for (std::size_t i = 0; i < c.commands.size(); ++i) {
      fresh.DataSent(static_cast<std::uint32_t>(i + 1), c.commands[i], i + 1 == c.commands.size() ? kEnd : 0);
      if (i + 1 < c.commands.size()) EXPECT_FALSE(fresh.IsPaused()) << "decided only at the bucket's end";
    }
    EXPECT_EQ(fresh.IsPaused(), c.pause.has_value());
    EXPECT_EQ(fresh.GetRemainingPause(), c.pause.value_or(0));
    EXPECT_TRUE(fresh.CanSend() || c.pause.has_value());
  }
}

TEST_F(BucketStreamFlowControlTest, WhilePausedItMaySendAgain40MillisecondsBeforeTheEnd) {
  At(0);
  control.DataSent(7, 100'000, kEnd);
  ASSERT_EQ(control.GetRemainingPause(), 125'000);
  At(85'000);
  EXPECT_FALSE(control.CanSend());
  EXPECT_EQ(control.GetRemainingPause(), 40'000);
  At(85'001);
  EXPECT_TRUE(control.CanSend());
  EXPECT_TRUE(control.IsPaused()) << "only a bucket end lifts the pause";
  At(130'000);
  EXPECT_EQ(control.GetRemainingPause(), -5'000);
}

TEST_F(BucketStreamFlowControlTest, AnOldBucketPausesByItsAge) {
  struct Case {
    const char* name;
    std::int64_t secondBucketAt;
    std::optional<std::int64_t> pause;
  } cases[] = {
      {"late by 40,000 (latency 10,000)", 50'000, std::nullopt},
      {"late by 90,000: half, at least 80,000", 100'000, 80'000},
      {"late by 190,000: half of it", 200'000, 95'000},
      {"outstanding 5 s: half its lateness", 5'000'000, 2'495'000},
      {"outstanding more than 5 s: 2.5 s", 5'000'001, 2'500'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BucketStreamFlowControl fresh(clock, 0.8f);
    At(0);
    fresh.DataSent(1, 1'000, kEnd);
    ASSERT_FALSE(fresh.IsPaused());
    At(c.secondBucketAt);
    fresh.DataSent(2, 1'000, kEnd);
    EXPECT_EQ(fresh.IsPaused(), c.pause.has_value());
    EXPECT_EQ(fresh.GetRemainingPause(), c.pause.value_or(0));
  }
}

TEST_F(BucketStreamFlowControlTest, AcknowledgementsDropTheirBucketAndTheOlderOnes) {
  At(0);
  control.DataSent(10, 1'000, kEnd);
  control.DataSent(20, 1'000, kEnd);
  control.DataSent(30, 1'000, kEnd);

  control.UpdateAcknowledged(5, 100);
  EXPECT_EQ(Lines(L"BucketStreamFlowControl::UpdateAcknowledged(): Received ack for unknown packet 5, outstanding: 3",
                  200),
            1u);
  control.UpdateAcknowledged(25, 100);  // drops 10 and 20, finds nothing at 25
  EXPECT_EQ(Lines(L"Received ack for unknown packet 25, outstanding: 1", 200), 1u);
  control.UpdateAcknowledged(30, 100);
  EXPECT_EQ(Lines(L"Received ack for unknown packet", 200), 2u) << "30 was outstanding";
  control.UpdateAcknowledged(30, 100);
  EXPECT_EQ(Lines(L"Received ack for unknown packet 30, outstanding: 0", 200), 1u) << "none outstanding";

  control.DataSent(40, 1'000, kEnd);
  control.DataSent(50, 1'000, kEnd);
  control.UpdateAcknowledged(99, 100);
  EXPECT_EQ(Lines(L"Received ack for unknown packet 99, outstanding: 0", 200), 1u) << "above all: every one dropped";
  At(6'000'000);
  control.DataSent(60, 1'000, kEnd);
  EXPECT_FALSE(control.IsPaused()) << "nothing older was left outstanding";
}

// Sends `count` buckets of `bytes`, each acknowledged `latency` us after it
// was sent with the receiver's duration.
void RunWindow(BucketStreamFlowControl& control, oxplatform::ManualClock& clock, std::uint32_t& packet, int count,
               std::uint32_t bytes, std::int64_t latency, std::uint32_t duration) {
  for (int i = 0; i < count; ++i) {
    control.DataSent(++packet, bytes, kEnd);
    clock.AdvanceMicroseconds(latency);
    control.UpdateAcknowledged(packet, duration);
  }
}

// The 26th acknowledgement reports the window it closes. The estimates are
// the values just taken: computing the report from the window's sums after
// they were reset divides 0 by 0 and turns the NaN into an integer.
TEST_F(BucketStreamFlowControlTest, EveryTwentySixthCountedAcknowledgementReplacesTheEstimates) {
  const std::wstring report = L"::UpdateAcknowledged(): Latency: ";
  std::uint32_t packet = 0;
  RunWindow(control, *clock, packet, 25, 10'000, 10'000, 10'000);
  EXPECT_EQ(Lines(report, 70), 0u);
  RunWindow(control, *clock, packet, 1, 10'000, 10'000, 10'000);
  ASSERT_EQ(Lines(report, 70), 1u);
  EXPECT_EQ(Lines(L"Latency: 10 ms, Bandwidth: 976 kb/s", 70), 1u);
  EXPECT_EQ(Lines(L"BucketStreamFlowControl[", 70), 1u);

  // Half the bandwidth, and one acknowledgement without a duration whose
  // latency is the smallest: it counts for the latency, not for the window.
  RunWindow(control, *clock, packet, 25, 10'000, 30'000, 20'000);
  RunWindow(control, *clock, packet, 1, 10'000, 2'000, 0);
  EXPECT_EQ(Lines(report, 70), 1u);
  RunWindow(control, *clock, packet, 1, 10'000, 30'000, 20'000);
  EXPECT_EQ(Lines(L"Latency: 2 ms, Bandwidth: 488 kb/s", 70), 1u);

  // At 0.5 byte per us a 100,000-byte bucket drains in 200,000 us: / 0.8 = 250,000.
  control.DataSent(++packet, 100'000, kEnd);
  EXPECT_EQ(control.GetRemainingPause(), 250'000);
}

// Durations come from the receiver: a window whose 32-bit sum wraps to 0
// reports 0 instead of dividing by it, and an estimate so slow that the
// outstanding buckets would drain in centuries pauses the longest pause.
TEST_F(BucketStreamFlowControlTest, EstimatesAReceiverMakesAbsurdStayWithinBounds) {
  std::uint32_t packet = 0;
  RunWindow(control, *clock, packet, 25, 1'000, 1'000, 165'191'050);
  RunWindow(control, *clock, packet, 1, 1'000, 1'000, 165'191'046);  // the sum is 2^32
  EXPECT_EQ(Lines(L"Latency: 1 ms, Bandwidth: 0 kb/s", 70), 1u);

  RunWindow(control, *clock, packet, 26, 1, 1'000, 100'000'000);  // 1 byte per 100 s
  for (int i = 0; i < 30; ++i) control.DataSent(++packet, 0xFFFFFFFF, kEnd);
  EXPECT_EQ(control.GetRemainingPause(), 5'000'000);
}

// A receiver that never acknowledges: the outstanding buckets stop at their
// cap (every bucket end walks them), the buckets past it are merged into the
// newest entry, so the backlog still counts every byte, and acknowledgements
// still drain them.
TEST_F(BucketStreamFlowControlTest, BucketsNobodyAcknowledgesStayWithinTheCapAndStillCount) {
  constexpr std::uint32_t kCap = BucketStreamFlowControl::kMaxOutstanding;
  constexpr std::uint32_t kBuckets = kCap + 1000;
  At(0);
  for (std::uint32_t packet = 1; packet <= kBuckets; ++packet) control.DataSent(packet, 100, kEnd);
  // 100 bytes each at 1 byte per us, over 0.8.
  EXPECT_EQ(control.GetRemainingPause(), std::int64_t{kBuckets} * 100 * 10 / 8);
  EXPECT_EQ(Lines(L"buckets unacknowledged, later buckets are merged", 300), 1u);

  control.UpdateAcknowledged(0, 100);
  EXPECT_EQ(LinesEndingWith(L"Received ack for unknown packet 0, outstanding: " + std::to_wstring(kCap), 200), 1u);

  // A bucket merged away: the older entries go, the merged one waits for its last bucket.
  control.UpdateAcknowledged(kCap + 500, 100);
  control.UpdateAcknowledged(0, 100);
  EXPECT_EQ(LinesEndingWith(L"Received ack for unknown packet 0, outstanding: 1", 200), 1u);
  EXPECT_EQ(Lines(L"Received ack for unknown packet", 200), 2u) << "the merged bucket's own acknowledgement is known";

  control.UpdateAcknowledged(kBuckets, 100);
  control.UpdateAcknowledged(0, 100);
  EXPECT_EQ(LinesEndingWith(L"Received ack for unknown packet 0, outstanding: 0", 200), 1u);
}

TEST(DeactivatedBucketStreamFlowControlTest, NeverPauses) {
  oxasiolib::DeactivatedBucketStreamFlowControl control;
  control.DataSent(1, 7'200'000, kEnd);
  control.UpdateAcknowledged(1, 10);
  EXPECT_FALSE(control.IsPaused());
  EXPECT_TRUE(control.CanSend());
  EXPECT_EQ(control.GetRemainingPause(), 0);
}

}  // namespace
}  // namespace oxtest::bucket_stream_flow_control_test
