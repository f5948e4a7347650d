/*
 * Checks the bandwidth estimator at both ends of a measurement, driven by a manual clock and a
 * controlled jitter. Start puts the tests on a schedule, RunDueTest runs at most one due test, and
 * ProcessTestPacket takes an answer only while that test's run is in flight; a taken answer
 * reports a result and sets the next run. Requests from the other end are answered at once or, for
 * a burst, at its last packet. Some cases call a test object directly, which passes by the
 * estimator's check for an awaited answer.
 */
#include "core/bandwidth/CBandwidthEstimator.h"

#include "core/bandwidth/TestPacketHeader.h"
#include "core/commands/CommandNames.h"
#include "core/runtime/Logging.h"
#include "core/bandwidth/BandwidthTestFixture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <boost/endian/conversion.hpp>

#include <cstring>

namespace oxtest::c_bandwidth_estimator_test {

using oxhelper::CBandwidthEstimator;
using oxhelper::CCommand;
using oxhelper::TestPacketHeader;

namespace {

// Builds a packet as the other end would send it. In these tests type 1 is the capacity test and 2
// the round trip; a position of 1 marks the first packet of a burst, 2 the last and 0 those
// between.
CCommand Packet(std::uint16_t type, bool response, std::uint32_t position = 0, std::uint32_t sequence = 0,
                std::uint64_t elapsed = 0) {
  TestPacketHeader header;
  header.testType = type;
  header.responseFlag = response ? 1 : 0;
  header.burstPosition = position;
  header.sequenceNumber = sequence;
  header.elapsedMicroseconds = elapsed;
  return header.MakeCommand();
}

CCommand CapacityAnswer(std::uint64_t elapsed) { return Packet(1, true, 0, 0, elapsed); }

TestPacketHeader HeaderOf(const CCommand& command) {
  TestPacketHeader header;
  EXPECT_TRUE(TestPacketHeader::ReadFrom(command.GetData(), command.GetLength(), header));
  return header;
}

class EstimatorTest : public oxtest::ManualClockFixture {
 protected:
  void SetUp() override {
    ManualClockFixture::SetUp();
    oxhelper::SetLogLevel(50);
  }
  oxtest::RecordingEstimator estimator;
};

// --- Packets -----------------------------------------------------------------

TEST_F(EstimatorTest, MalformedPacketsAreIgnoredWithoutLogLine) {
  estimator.AddRoundTrip();
  oxtest::LogCapture log;
  struct Case {
    const char* name;
    std::uint32_t length;
    std::uint16_t headerLength;
  } cases[] = {{"31 bytes", 31, 32}, {"header length 31", 32, 31}, {"header 40 in 36 bytes", 36, 40}, {"empty", 0, 0}};
  for (const Case& c : cases) {
    // Four bytes are the minimum here because the two 16-bit stores below need them, even when the
    // command is given a length of 0. The type written is 2, which is registered, so a dropped
    // packet cannot be explained by a missing test.
    std::vector<std::uint8_t> data(std::max<std::uint32_t>(c.length, 4), 0);
    boost::endian::store_little_u16(data.data(), c.headerLength);
    boost::endian::store_little_u16(data.data() + 2, 2);
    if (data.size() > 4) data[4] = 1;  // an answer, were it well formed
    CCommand command(oxhelper::CMD_BANDWIDTH_TEST, data.data(), c.length);
    EXPECT_FALSE(estimator.ProcessTestPacket(command)) << c.name;
  }
  EXPECT_TRUE(estimator.sent.empty());
  EXPECT_TRUE(estimator.results.empty());
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(EstimatorTest, LongerHeaderWithinThePacketIsRead) {
  estimator.AddRoundTrip();
  CCommand command = Packet(2, false, 0, 7);
  std::vector<std::uint8_t> data(command.GetData(), command.GetData() + 32);
  // Sixteen bytes of filler are counted into the header length. The reader takes the 32 bytes it
  // knows and skips the rest, so sequence 7 still comes back in the echo.
  data.resize(48, 0xEE);
  boost::endian::store_little_u16(data.data(), 48);
  EXPECT_FALSE(estimator.ProcessTestPacket(CCommand(oxhelper::CMD_BANDWIDTH_TEST, data.data(), 48)));
  ASSERT_EQ(estimator.sent.size(), 1u);
  EXPECT_EQ(HeaderOf(estimator.sent[0]).sequenceNumber, 7u);
}

TEST_F(EstimatorTest, PacketForUnknownTestIsLoggedAndAnswersStillReportTrue) {
  estimator.AddCapacity();
  oxtest::LogCapture log;
  // The result tells whether the packet was an answer, not whether a test took it: true for the
  // answer of type 3, false for the request of type 2. FindTest throws for a missing type, and
  // ProcessTestPacket turns that into a log line.
  EXPECT_TRUE(estimator.ProcessTestPacket(Packet(3, true)));
  EXPECT_FALSE(estimator.ProcessTestPacket(Packet(2, false, 0, 1)));
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& [level, text] : lines) {
    EXPECT_EQ(level, 300);
    EXPECT_EQ(text, L"CBandwidthEstimator::ProcessTestPacket:  exception: test not found");
  }
  EXPECT_THROW(estimator.FindTest(2), oxhelper::CBandwidthEstimatorException);
}

TEST_F(EstimatorTest, HeaderWrittenAsOnTheWire) {
  TestPacketHeader header;
  header.testType = 1;
  header.responseFlag = 1;
  header.burstPosition = 0x04030201;
  header.sequenceNumber = 0x08070605;
  header.elapsedMicroseconds = 0x1122334455667788ULL;
  CCommand command = header.MakeCommand(40);
  ASSERT_EQ(command.GetLength(), 40u);
  EXPECT_EQ(command.GetCommandType(), 64);
  // The position, sequence and time have distinct bytes, so a wrong offset or byte order shows up.
  // The elapsed time starts at byte 24. The initializer leaves out the last 8 bytes, which makes
  // them 0 like the padding past the header.
  const std::uint8_t expected[40] = {32, 0, 1, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0,
                                     0,  0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(std::memcmp(command.GetData(), expected, 40), 0);
  EXPECT_EQ(TestPacketHeader().MakeCommand().GetLength(), 32u);
}

// --- Capacity test -------------------------------------------------------------

TEST_F(EstimatorTest, CapacityBurstHasTenPacketsThenTwentyOnceReliable) {
  oxhelper::CCapacityTest& test = estimator.AddCapacity(100, 0);
  test.StartTest();
  ASSERT_EQ(estimator.batches, 1);
  ASSERT_EQ(estimator.sent.size(), 10u);
  for (std::size_t i = 0; i < estimator.sent.size(); ++i) {
    const CCommand& c = estimator.sent[i];
    EXPECT_EQ(c.GetCommandType(), 64);
    EXPECT_EQ(c.GetLength(), 100u);
    TestPacketHeader h = HeaderOf(c);
    EXPECT_EQ(h.testType, 1);
    EXPECT_FALSE(h.IsResponse());
    EXPECT_EQ(h.burstPosition, i == 0 ? 1u : (i == 9 ? 2u : 0u)) << i;
    EXPECT_TRUE(std::all_of(c.GetData() + 32, c.GetData() + 100, [](std::uint8_t b) { return b == 0; }));
  }
  test.HandleResponse(HeaderOf(CapacityAnswer(1000)));
  estimator.sent.clear();
  test.StartTest();
  EXPECT_EQ(estimator.sent.size(), 20u);
  EXPECT_EQ(HeaderOf(estimator.sent.back()).burstPosition, 2u);
}

TEST_F(EstimatorTest, CapacitySampleFromElapsedTime) {
  oxhelper::CCapacityTest& test = estimator.AddCapacity(1000, 40);
  estimator.Start();
  estimator.RunDueTest();
  // The first packet only starts the timing, so 9 of 10 packets count, or 72 bits per packet byte.
  // With 1000 + 40 bytes that is 72 * 1040 * 1000 / 9360 us = 8000 kbit/s.
  EXPECT_TRUE(estimator.ProcessTestPacket(CapacityAnswer(9360)));
  ASSERT_EQ(estimator.results.size(), 1u);
  EXPECT_EQ(estimator.results[0].testType, 1);
  EXPECT_EQ(estimator.results[0].value, 8000u);
  EXPECT_EQ(estimator.results[0].reliability, 1);
  // Reliable now: the burst is 20 packets, 152 bits per packet byte.
  test.HandleResponse(HeaderOf(CapacityAnswer(19760)));
  EXPECT_EQ(test.GetResult().value, 8000u);

  EXPECT_EQ(oxhelper::CCapacityTest::ComputeSample(10, 1040, 9360), std::optional<std::uint32_t>(8000));
  // An elapsed time of 0 would divide by zero, and 152 * 4000000000 * 1000 does not fit a 32-bit
  // result; both give no sample.
  EXPECT_EQ(oxhelper::CCapacityTest::ComputeSample(10, 1040, 0), std::nullopt);
  EXPECT_EQ(oxhelper::CCapacityTest::ComputeSample(20, 4000000000u, 1), std::nullopt);
}

TEST_F(EstimatorTest, AnswerWithoutSampleIsStillReportedAndRescheduled) {
  // The overhead is so large that an elapsed time of 1 gives a sample beyond 32 bits, while packet
  // size plus overhead, 4000000100, still fits.
  oxhelper::CCapacityTest& test = estimator.AddCapacity(100, 4'000'000'000u);
  estimator.Start();
  AdvanceMs(10);
  estimator.RunDueTest();
  struct Case {
    const char* name;
    std::uint64_t elapsed;
  } cases[] = {{"elapsed 0", 0}, {"sample of 2^32 or more", 1}};
  for (const Case& c : cases) {
    const std::size_t before = estimator.results.size();
    EXPECT_TRUE(estimator.ProcessTestPacket(CapacityAnswer(c.elapsed))) << c.name;
    ASSERT_EQ(estimator.results.size(), before + 1) << c.name;
    EXPECT_EQ(estimator.results.back().value, 0u) << c.name;
    EXPECT_EQ(test.GetSampleStore().GetSampleCount(), 0u) << c.name;
    // With no sample the reliability stays 0, so the next run follows after the shortest interval,
    // 5000 ms, with no jitter added here.
    EXPECT_EQ(estimator.GetTimeUntilNextTest(), 5000u) << c.name;
    // Run it again so that the next answer is the awaited one.
    AdvanceMs(5000);
    estimator.RunDueTest();
  }
}

TEST_F(EstimatorTest, LowCapacityStopsTheCapacityTest) {
  oxhelper::CCapacityTest& test = estimator.AddCapacity(1000, 40);
  oxtest::LogCapture log;
  // 72 * 1040 * 1000 / 748800 us gives 100 kbit/s; then, the store being
  // reliable, 152 * 1040 * 1000 / 1437090 us gives 110.
  test.HandleResponse(HeaderOf(CapacityAnswer(748800)));
  EXPECT_EQ(test.GetResult().value, 100u);
  EXPECT_TRUE(test.ShouldContinue()) << "one sample is not enough to give up";
  // Giving up takes more than one low sample. The second one brings the mean to (100 + 110) / 2 =
  // 105, and ShouldContinue turns false; Start then leaves the test out.
  test.HandleResponse(HeaderOf(CapacityAnswer(1437090)));
  EXPECT_EQ(test.GetResult().value, 105u);
  EXPECT_FALSE(test.ShouldContinue());
  EXPECT_TRUE(log.Contains(L"Aborting Capacity test, low capacity detected (105 kbit/s).", 100));

  estimator.Start();
  EXPECT_EQ(estimator.GetScheduledCount(), 0u) << "a stopped capacity test is not scheduled again";
}

TEST_F(EstimatorTest, AnsweringEndMeasuresBurstOnMonotonicClock) {
  estimator.AddCapacity();
  EXPECT_FALSE(estimator.ProcessTestPacket(Packet(1, false, 1)));
  AdvanceUs(400);
  EXPECT_FALSE(estimator.ProcessTestPacket(Packet(1, false, 0)));
  // The wall clock is set back an hour; the measurement does not see it.
  clock->SetWallTimeMicroseconds(clock->WallTimeMicroseconds() - 3'600'000'000LL);
  AdvanceUs(600);
  EXPECT_FALSE(estimator.ProcessTestPacket(Packet(1, false, 2)));
  ASSERT_EQ(estimator.sent.size(), 1u);
  TestPacketHeader answer = HeaderOf(estimator.sent[0]);
  EXPECT_EQ(estimator.sent[0].GetLength(), 32u);
  EXPECT_EQ(answer.testType, 1);
  EXPECT_TRUE(answer.IsResponse());
  EXPECT_EQ(answer.elapsedMicroseconds, 1000u);

  // First and last within the same microsecond: never answered with 0.
  estimator.ProcessTestPacket(Packet(1, false, 1));
  // The time is raised from 0 to 1 because the other end gets no sample from 0. Answering also
  // uses up the start time, which is why the further last packet below stays without an answer.
  estimator.ProcessTestPacket(Packet(1, false, 2));
  ASSERT_EQ(estimator.sent.size(), 2u);
  EXPECT_EQ(HeaderOf(estimator.sent[1]).elapsedMicroseconds, 1u);

  // A last packet without its first one has nothing to measure from.
  estimator.ProcessTestPacket(Packet(1, false, 2));
  EXPECT_EQ(estimator.sent.size(), 2u);
}

// --- Round-trip test ----------------------------------------------------------

TEST_F(EstimatorTest, RoundTripPingsAndEchoes) {
  oxhelper::CRoundTripTimeTest& test = estimator.AddRoundTrip();
  test.StartTest();
  AdvanceUs(100);
  test.StartTest();
  ASSERT_EQ(estimator.sent.size(), 2u);
  EXPECT_EQ(HeaderOf(estimator.sent[0]).sequenceNumber, 1u);
  EXPECT_EQ(HeaderOf(estimator.sent[1]).sequenceNumber, 2u);
  EXPECT_EQ(estimator.sent[0].GetLength(), 32u);

  // Only the first echo of the newest ping measures: an older ping's echo
  // would be measured from the wrong send time.
  AdvanceUs(900);
  EXPECT_FALSE(test.HandleResponse(HeaderOf(Packet(2, true, 0, 1))));
  EXPECT_FALSE(test.HandleResponse(HeaderOf(Packet(2, true, 0, 99))));
  EXPECT_EQ(test.GetSampleStore().GetSampleCount(), 0u);
  // Ping 2 went out 100 us after ping 1, so its echo measures 900 us and not 1000. Taking it ends
  // the wait, and the same echo 500 us later is refused rather than counted as 1400.
  EXPECT_TRUE(test.HandleResponse(HeaderOf(Packet(2, true, 0, 2))));
  EXPECT_EQ(test.GetResult().value, 900u);
  EXPECT_EQ(test.GetResult().testType, 2);
  AdvanceUs(500);
  EXPECT_FALSE(test.HandleResponse(HeaderOf(Packet(2, true, 0, 2))));
  EXPECT_EQ(test.GetSampleStore().GetSampleCount(), 1u);

  // The answering end echoes the sequence.
  estimator.sent.clear();
  EXPECT_FALSE(estimator.ProcessTestPacket(Packet(2, false, 0, 0xABCDEF01)));
  ASSERT_EQ(estimator.sent.size(), 1u);
  EXPECT_TRUE(HeaderOf(estimator.sent[0]).IsResponse());
  EXPECT_EQ(HeaderOf(estimator.sent[0]).sequenceNumber, 0xABCDEF01u);
}

// --- Schedule -------------------------------------------------------------------

TEST_F(EstimatorTest, NothingScheduledBeforeStartAndAfterStop) {
  estimator.AddCapacity();
  estimator.AddRoundTrip();
  // 0xFFFFFFFF stands for nothing scheduled, whereas 0 means a test is due now.
  EXPECT_EQ(estimator.GetTimeUntilNextTest(), 0xFFFFFFFFu);
  EXPECT_FALSE(estimator.IsTestDue());
  EXPECT_FALSE(estimator.IsEnabled());

  // A fraction of 1.0 makes the jitter source return its maximum, so the start times are exact: 20
  // % of 5000 ms is 1000 and 20 % of 2000 ms is 400. The first run waits for the jitter alone, not
  // for a full interval.
  estimator.jitterFraction = 1.0;
  estimator.Start();
  EXPECT_TRUE(estimator.IsEnabled());
  EXPECT_EQ(estimator.GetScheduledCount(), 2u);
  // Both within 20 % of their interval: the round trip (400 ms) first.
  EXPECT_EQ(estimator.jitterMaxima, (std::vector<std::uint32_t>{1000, 400}));
  EXPECT_EQ(estimator.GetTimeUntilNextTest(), 400u);
  EXPECT_FALSE(estimator.IsTestDue());

  AdvanceMs(5000);
  EXPECT_EQ(estimator.GetTimeUntilNextTest(), 0u) << "overdue";
  EXPECT_TRUE(estimator.IsTestDue());

  estimator.Stop();
  EXPECT_FALSE(estimator.IsEnabled());
  EXPECT_FALSE(estimator.IsTestDue());
  EXPECT_EQ(estimator.GetTimeUntilNextTest(), 0xFFFFFFFFu);
  estimator.RunDueTest();
  EXPECT_TRUE(estimator.sent.empty());
}

TEST_F(EstimatorTest, DueTestsRunInOrderOneAtATime) {
  estimator.AddCapacity(100, 0);
  estimator.AddRoundTrip();
  estimator.jitterFraction = 1.0;
  estimator.Start();
  AdvanceMs(399);
  estimator.RunDueTest();
  EXPECT_TRUE(estimator.sent.empty());
  AdvanceMs(1);
  estimator.RunDueTest();
  ASSERT_EQ(estimator.sent.size(), 1u);
  EXPECT_EQ(HeaderOf(estimator.sent[0]).testType, 2);
  // The round trip was due at 400 ms and the capacity test is due at 1000 ms. By then the ping's
  // answer is still awaited, so the run adds the 10 burst packets to the one ping, 11 in all.
  AdvanceMs(600);
  estimator.RunDueTest();
  EXPECT_EQ(estimator.sent.size(), 11u);
  estimator.RunDueTest();
  EXPECT_EQ(estimator.sent.size(), 11u) << "a run waits for its answer";
  EXPECT_EQ(estimator.GetScheduledCount(), 2u);
}

TEST_F(EstimatorTest, IntervalFollowsReliability) {
  oxhelper::CCapacityTest& capacity = estimator.AddCapacity(1000, 40);
  oxhelper::CRoundTripTimeTest& roundTrip = estimator.AddRoundTrip();
  // Samples added one by one: reliability 0 (none), 1, 1, 2, 2, 2, 3.
  const std::uint32_t capacityIntervals[] = {5000, 5000, 5000, 60000, 60000, 60000, 300000};
  const std::uint32_t roundTripIntervals[] = {2000, 2000, 2000, 24000, 24000, 24000, 120000};
  for (int samples = 0; samples < 7; ++samples) {
    EXPECT_EQ(CBandwidthEstimator::GetCurrentInterval(capacity), capacityIntervals[samples]) << samples;
    EXPECT_EQ(CBandwidthEstimator::GetCurrentInterval(roundTrip), roundTripIntervals[samples]) << samples;
    // The loop index is the number of samples already stored. After the first, answers of 9360 us
    // count for a burst of 20 and give 16888 instead of 8000, close enough to the median to be
    // kept.
    capacity.HandleResponse(HeaderOf(CapacityAnswer(9360)));
    roundTrip.StartTest();
    AdvanceUs(1000);
    // The ping just sent serves as its own echo, since it carries the newest sequence number.
    roundTrip.HandleResponse(HeaderOf(estimator.sent.back()));
  }
}

TEST_F(EstimatorTest, AnswerSchedulesNextRunOneIntervalPlusJitterLater) {
  oxhelper::CCapacityTest& capacity = estimator.AddCapacity(1000, 40);
  for (int i = 0; i < 6; ++i) capacity.HandleResponse(HeaderOf(CapacityAnswer(9360)));
  ASSERT_EQ(capacity.GetResult().reliability, 3);
  estimator.Start();
  AdvanceMs(1);
  estimator.RunDueTest();
  estimator.jitterFraction = 1.0;
  estimator.jitterMaxima.clear();
  // The burst now has 20 packets, so the time is scaled by 152 / 72 to 19760 us. The reliability
  // is 3: the interval of 300000 ms plus the full 20 % jitter of 60000 makes 360000.
  EXPECT_TRUE(estimator.ProcessTestPacket(CapacityAnswer(9360 * 152 / 72)));
  EXPECT_EQ(estimator.jitterMaxima, std::vector<std::uint32_t>{60000});
  EXPECT_EQ(estimator.GetTimeUntilNextTest(), 360000u);

  estimator.jitterFraction = 0.0;
  oxhelper::CRoundTripTimeTest& roundTrip = estimator.AddRoundTrip();
  estimator.Start();  // puts both back within their jitter (0 here)
  estimator.RunDueTest();
  // One call runs one test, so two calls put both in flight. The round trip's 2000 ms is then the
  // earliest time, because the capacity test waits far longer.
  estimator.RunDueTest();
  AdvanceUs(300);
  estimator.ProcessTestPacket(Packet(2, true, 0, 1));
  EXPECT_EQ(roundTrip.GetResult().reliability, 1);
  EXPECT_EQ(estimator.GetTimeUntilNextTest(), 2000u);
}

TEST_F(EstimatorTest, LostAnswerReschedulesAndLateAnswerSchedulesNothing) {
  oxhelper::CRoundTripTimeTest& test = estimator.AddRoundTrip();
  estimator.Start();
  estimator.RunDueTest();
  ASSERT_EQ(estimator.sent.size(), 1u);
  EXPECT_EQ(estimator.GetScheduledCount(), 1u);
  EXPECT_EQ(estimator.GetTimeUntilNextTest(), 2000u) << "the answer is awaited for one interval";

  AdvanceMs(1999);
  estimator.RunDueTest();
  EXPECT_EQ(estimator.sent.size(), 1u);
  AdvanceMs(1);
  // At 2000 ms the wait runs out. This call only puts the test back, due at once as the jitter is
  // 0; it takes another call to send.
  estimator.RunDueTest();  // the answer is lost: back on the schedule, nothing sent yet
  EXPECT_EQ(estimator.sent.size(), 1u);
  EXPECT_EQ(estimator.GetScheduledCount(), 1u);
  EXPECT_EQ(estimator.GetTimeUntilNextTest(), 0u);

  // The late answer gives nothing: no run waits for it any more.
  AdvanceUs(500);
  // True again only says that the packet was an answer. Its sequence matches the last ping, so it
  // is the ended wait, not the number, that rejects it.
  EXPECT_TRUE(estimator.ProcessTestPacket(Packet(2, true, 0, 1)));
  EXPECT_EQ(test.GetSampleStore().GetSampleCount(), 0u);
  EXPECT_TRUE(estimator.results.empty());
  EXPECT_EQ(estimator.GetScheduledCount(), 1u);
  EXPECT_EQ(estimator.GetTimeUntilNextTest(), 0u);

  // The next run goes out, and its answer schedules as usual.
  estimator.RunDueTest();
  ASSERT_EQ(estimator.sent.size(), 2u);
  EXPECT_EQ(HeaderOf(estimator.sent[1]).sequenceNumber, 2u);
  estimator.ProcessTestPacket(Packet(2, true, 0, 2));
  EXPECT_EQ(test.GetSampleStore().GetSampleCount(), 1u);
  EXPECT_EQ(estimator.GetScheduledCount(), 1u);
  EXPECT_EQ(estimator.GetTimeUntilNextTest(), 2000u);
}

// A duplicate or forged answer does not shape the estimate: only the answer
// of the run in flight is taken, once.
TEST_F(EstimatorTest, AnswersThatNoRunAwaitsAreIgnored) {
  oxhelper::CCapacityTest& capacity = estimator.AddCapacity(1000, 40);
  oxhelper::CRoundTripTimeTest& roundTrip = estimator.AddRoundTrip();
  oxtest::LogCapture log;
  auto samples = [&] {
    return std::make_pair(capacity.GetSampleStore().GetSampleCount(), roundTrip.GetSampleStore().GetSampleCount());
  };
  using Samples = std::pair<std::size_t, std::size_t>;

  // Before any run: forged answers of both tests.
  EXPECT_TRUE(estimator.ProcessTestPacket(CapacityAnswer(9360)));
  EXPECT_TRUE(estimator.ProcessTestPacket(Packet(2, true, 0, 1)));
  EXPECT_EQ(samples(), Samples(0, 0));
  EXPECT_TRUE(estimator.results.empty());
  EXPECT_EQ(estimator.GetScheduledCount(), 0u);
  EXPECT_TRUE(log.Contains(L"CBandwidthEstimator::ProcessTestPacket: answer for test 1 that no run awaits, ignored", 70));
  EXPECT_TRUE(log.Contains(L"CBandwidthEstimator::ProcessTestPacket: answer for test 2 that no run awaits, ignored", 70));

  estimator.Start();
  estimator.RunDueTest();
  estimator.RunDueTest();  // both runs in flight, round trip with ping 1
  AdvanceUs(700);
  // An echo for another ping leaves the round-trip run waiting.
  estimator.ProcessTestPacket(Packet(2, true, 0, 7));
  EXPECT_EQ(samples(), Samples(0, 0));
  EXPECT_EQ(estimator.GetTimeUntilNextTest(), 2000u) << "the round trip still awaits its echo";

  // The answers of the runs in flight count; their copies do not.
  estimator.ProcessTestPacket(CapacityAnswer(9360));
  estimator.ProcessTestPacket(Packet(2, true, 0, 1));
  EXPECT_EQ(samples(), Samples(1, 1));
  ASSERT_EQ(estimator.results.size(), 2u);
  EXPECT_EQ(roundTrip.GetResult().value, 700u);
  // An elapsed time of 1 us would give a valid though huge sample, so the unchanged counts show
  // that the copy was turned away before it reached the store.
  estimator.ProcessTestPacket(CapacityAnswer(1));
  estimator.ProcessTestPacket(Packet(2, true, 0, 1));
  EXPECT_EQ(samples(), Samples(1, 1));
  EXPECT_EQ(estimator.results.size(), 2u);
  EXPECT_EQ(capacity.GetResult().value, 8000u);
  EXPECT_EQ(estimator.GetScheduledCount(), 2u);
}

TEST_F(EstimatorTest, AnswerAfterStopIsIgnoredAndRestartKeepsOneEntryPerTest) {
  oxhelper::CRoundTripTimeTest& test = estimator.AddRoundTrip();
  estimator.AddCapacity();
  estimator.Start();
  // A second Start replaces the entries of the first, so two tests stay two entries.
  estimator.Start();
  EXPECT_EQ(estimator.GetScheduledCount(), 2u);
  estimator.RunDueTest();
  estimator.Stop();
  // Stop ends the wait as well: the answer is not stored, and it does not put the test back on the
  // schedule.
  estimator.ProcessTestPacket(Packet(2, true, 0, 1));
  EXPECT_EQ(estimator.GetScheduledCount(), 0u);
  EXPECT_TRUE(estimator.results.empty());
  EXPECT_EQ(test.GetSampleStore().GetSampleCount(), 0u);
}

TEST_F(EstimatorTest, ScheduleArithmeticAcrossTickCountWrap) {
  // Both places where a 32-bit millisecond count wraps: signed and unsigned.
  for (std::uint64_t wrapAt : {0x80000000ULL, 0x100000000ULL}) {
    SCOPED_TRACE(wrapAt);
    oxtest::RecordingEstimator e;
    e.AddRoundTrip();
    e.AddCapacity();
    SetTickMs(wrapAt - 1000);
    e.jitterFraction = 1.0;
    e.Start();  // round trip due at -600, capacity at 0 (relative to the wrap)
    EXPECT_EQ(e.GetTimeUntilNextTest(), 400u);
    AdvanceMs(400);
    EXPECT_TRUE(e.IsTestDue());
    e.RunDueTest();  // round trip sent; its answer is awaited until +1400
    ASSERT_EQ(e.sent.size(), 1u);
    EXPECT_EQ(e.GetTimeUntilNextTest(), 600u) << "capacity, just past the wrap, is next";
    EXPECT_FALSE(e.IsTestDue());
    AdvanceMs(599);
    EXPECT_FALSE(e.IsTestDue());
    AdvanceMs(1);
    EXPECT_TRUE(e.IsTestDue());
    e.RunDueTest();
    EXPECT_EQ(e.sent.size(), 11u);
    // The next time is the end of the round trip's wait, -600 + 2000 = 1400 past the wrap. 5000 ms
    // later it is overdue, and the answer has to be 0 and not a huge number from unsigned
    // subtraction.
    EXPECT_EQ(e.GetTimeUntilNextTest(), 1400u);
    AdvanceMs(5000);
    EXPECT_EQ(e.GetTimeUntilNextTest(), 0u);
  }
}

TEST_F(EstimatorTest, AddTestKeepsTheFirstTestOfAType) {
  oxhelper::CCapacityTest& first = estimator.AddCapacity(100, 0);
  estimator.AddCapacity(200, 0);
  // A reference to the first test stays valid, because a second one of the same type is not put in
  // its place.
  EXPECT_EQ(&estimator.FindTest(1), &first);
}

TEST(EstimatorRandomJitter, StaysWithinItsBound) {
  EXPECT_EQ(CBandwidthEstimator::RandomJitter(0), 0u);
  // The draws are random, so only the bound can be checked; the maximum itself is allowed.
  for (int i = 0; i < 50; ++i) EXPECT_LE(CBandwidthEstimator::RandomJitter(400), 400u);
}

}  // namespace

}  // namespace oxtest::c_bandwidth_estimator_test
