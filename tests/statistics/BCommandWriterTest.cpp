// The queued statistics writer: the wire forms of its commands, when batches
// go, what a failed batch comes to, the queue's cap, the debug interval, the
// watchdog of a completion that never comes, the delivery of what it holds at
// a stop, and the last batch at the end.

#include "statistics/BCommandWriter.h"

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "statistics/StatisticsTestDoubles.h"
#include "support/HexText.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace oxtest::bcommand_writer_test {

namespace {

using oxclientbase::BCommandWriter;
namespace CK = oxclientbase::ClientSettingsKeys;

// "02 03 ..." as the lower-case text HexText gives.
std::string Hex(std::string spaced) {
  // Takes out the blanks and lowers the letters, so "02 0E" becomes "020e". The cast to unsigned
  // char is needed because tolower is undefined for negative values other than EOF.
  spaced.erase(std::remove(spaced.begin(), spaced.end(), ' '), spaced.end());
  for (char& c : spaced) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return spaced;
}

oxhelper::ByteArrayTuple Bytes(const std::string& bytes) { return oxhelper::MakeByteArrayTuple(bytes); }

// Each test gets its own fixture. In these tests the io context is polled only by Advance, so
// handlers posted to it wait until a test moves the time.
class BCommandWriterTest : public ::testing::Test {
 protected:
  BCommandWriterTest() { oxhelper::SetLogLevel(0); }

  // Hands over the members as they are at this moment: a test that wants another sender, clock or
  // setting at creation has to put it in place first.
  void MakeWriter() { writer = BCommandWriter::Create(sender, settings, io, clock->Factory()); }
  void SetLoggedIn(bool loggedIn) { SetStatisticsSetting(*settings, CK::Is_Logged_In, loggedIn); }
  // Reports numbered from `first` on: the message bytes are the number as text.
  void WriteReports(int count, int first = 0) {
    for (int i = first; i < first + count; ++i) writer->Write({{"P", "G"}}, Bytes(std::to_string(i)));
  }
  // The numbers of the reports in send `index`.
  std::vector<int> SentReports(std::size_t index) const {
    // Turns the message in parameter 2 of each event back into its number, in sending order. This
    // works only for reports from WriteReports, as stoi throws on text that is not a number.
    std::vector<int> numbers;
    for (const oxhelper::BCommand& event : BatchEvents(sender->At(index).command))
      numbers.push_back(std::stoi(std::string(oxhelper::ByteArrayView(event.GetParam(2)))));
    return numbers;
  }
  void Advance(const boost::posix_time::time_duration& by) {
    // The clock moves first, so that timers now due have their handlers ready for the poll.
    // Without the restart, a context that ran out of work earlier would stay stopped and the poll
    // would run nothing.
    clock->Advance(by);
    io.restart();
    io.poll();
  }

  boost::asio::io_context io;
  std::shared_ptr<ManualClock> clock = ManualClock::Create();
  std::shared_ptr<oxclientbase::ClientSettings> settings = MakeStatisticsSettings();
  std::shared_ptr<RecordingStatisticSender> sender = std::make_shared<RecordingStatisticSender>();
  // Declared after the context, clock, settings and sender, so it is destroyed before them: its
  // end can still send a last batch.
  std::shared_ptr<BCommandWriter> writer;
  LogCapture log;
};

// Counts up from first, so Range(1000, 500) is 1000 to 1499.
std::vector<int> Range(int first, int count) {
  std::vector<int> numbers(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) numbers[static_cast<std::size_t>(i)] = first + i;
  return numbers;
}

// The expected text of a batch is put together from its prefix, the one event and the closing
// bytes. The cases cover a plain header, an empty header, which leaves parameter 1 out, and a
// header given as T, E that has to come out as E, T.
TEST_F(BCommandWriterTest, EventAndBatchCommandsHaveTheirWireForms) {
  struct Case {
    const char* name;
    oxhelper::StatisticsHeader header;
    std::string message;
    std::string event;
    std::string batchPrefix;
  };
  const std::vector<Case> cases = {
      {"header", {{"P", "G"}}, std::string("\x08\x05"),
       Hex("02 03 01 0E 00 00 00 0A 00 00 00 01 00 00 00 50 01 00 00 00 47 02 02 00 00 00 08 05 FE 01 00 00 00 23"),
       Hex("01 02 00 26 00 00 00 22 00 00 00")},
      {"no header: no parameter 1", {}, std::string("\x08\x05"), Hex("02 02 02 02 00 00 00 08 05 FE 01 00 00 00 23"),
       Hex("01 02 00 13 00 00 00 0F 00 00 00")},
      {"two entries in key order, empty message", {{"T", "1"}, {"E", ""}}, std::string(),
       Hex("02 03 01 1B 00 00 00 09 00 00 00 01 00 00 00 45 00 00 00 00 0A 00 00 00 01 00 00 00 54 01 00 00 00 31"
           " 02 00 00 00 00 FE 01 00 00 00 23"),
       Hex("01 02 00 31 00 00 00 2D 00 00 00")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sender for each case, so that send 0 is this case's own.
    sender = std::make_shared<RecordingStatisticSender>();
    MakeWriter();
    SetLoggedIn(true);
    writer->Write(c.header, Bytes(c.message));
    ASSERT_EQ(writer->QueuedCount(), 1u);
    writer->Flush();
    ASSERT_EQ(sender->Count(), 1u);
    EXPECT_EQ(sender->At(0).code, 28);
    EXPECT_EQ(HexText(sender->At(0).command.Serialize()), c.batchPrefix + c.event + Hex("FE 01 00 00 00 23"));
    EXPECT_EQ(writer->QueuedCount(), 0u);
  }
}

TEST_F(BCommandWriterTest, BatchesGoOnlyWhileLoggedInAThousandAtATime) {
  MakeWriter();
  // Logged out, the 1500 reports can pile up; logged in, the count alone would start a send on the
  // way.
  SetLoggedIn(false);
  WriteReports(1500);
  Advance(boost::posix_time::seconds(300));
  EXPECT_EQ(sender->Count(), 0u);
  EXPECT_EQ(writer->QueuedCount(), 1500u);

  SetLoggedIn(true);
  // The timer went on while logged out: the first interval ended at 300 s without a send, so the
  // next one ends at 600 s. At 599 s nothing has gone, one second later reports 0 to 999 go and
  // 500 stay queued.
  Advance(boost::posix_time::seconds(299));
  EXPECT_EQ(sender->Count(), 0u) << "the interval runs from the first report";
  Advance(boost::posix_time::seconds(1));
  ASSERT_EQ(sender->Count(), 1u);
  EXPECT_EQ(SentReports(0), Range(0, 1000));
  // One batch in flight: a flush sends no other.
  writer->Flush();
  EXPECT_EQ(sender->Count(), 1u);

  // The second argument is the result, 0 for a delivered batch. The 500 left are far below the
  // count that starts a send, yet they go without waiting for the timer.
  sender->Complete(0, 0);
  ASSERT_EQ(sender->Count(), 2u) << "a delivered batch lets the next one go at once";
  EXPECT_EQ(SentReports(1), Range(1000, 500));
  sender->Complete(1, 0);
  EXPECT_EQ(sender->Count(), 2u);
  EXPECT_EQ(writer->QueuedCount(), 0u);
}

TEST_F(BCommandWriterTest, AThousandQueuedSendWithTheNextReport) {
  MakeWriter();
  WriteReports(999);
  SetLoggedIn(true);
  WriteReports(1, 999);
  EXPECT_EQ(sender->Count(), 0u) << "1000 queued are not yet too many";
  // Report 1000 is the 1001st. It sets off a send of the oldest thousand, 0 to 999, and stays
  // behind as the only one queued.
  WriteReports(1, 1000);
  ASSERT_EQ(sender->Count(), 1u);
  EXPECT_EQ(SentReports(0), Range(0, 1000));
  EXPECT_EQ(writer->QueuedCount(), 1u);
}

TEST_F(BCommandWriterTest, FailedBatchesGoBackBehindNewerReportsForThreeFailuresInARow) {
  MakeWriter();
  SetLoggedIn(true);
  WriteReports(1, 0);
  writer->Flush();
  // Written while report 0 is in flight. When that batch fails, 0 is put behind 1, which is why
  // the next send reads 1, 0.
  WriteReports(1, 1);
  sender->Complete(0, 1);
  EXPECT_TRUE(log.Contains(L"BCommandWriter::SendQueue(): Error: 1", 300));
  EXPECT_EQ(sender->Count(), 1u) << "a failure starts no send";

  writer->Flush();
  EXPECT_EQ(SentReports(1), (std::vector<int>{1, 0}));
  // Results 1 and 2 both put the batch back. This is the second failure in a row and the next
  // completion the third; both still keep the two reports.
  sender->Complete(1, 2);
  writer->Flush();
  EXPECT_EQ(SentReports(2), (std::vector<int>{1, 0}));
  sender->Complete(2, 1);
  writer->Flush();
  EXPECT_EQ(SentReports(3), (std::vector<int>{1, 0}));
  // The fourth failure in a row drops the batch, even with a result worth a retry.
  sender->Complete(3, 1);
  EXPECT_EQ(writer->QueuedCount(), 0u);
  EXPECT_TRUE(log.Contains(L"BCommandWriter::SendQueue(): 2 reports dropped", 300));

  // Until a batch is delivered every failed one is dropped.
  WriteReports(1, 2);
  writer->Flush();
  // The fifth failure in a row: result 2, which put a batch back earlier, now loses it at once.
  sender->Complete(4, 2);
  EXPECT_EQ(writer->QueuedCount(), 0u);
  WriteReports(1, 3);
  writer->Flush();
  // Delivery ends the row of failures, so the failure of report 4 below counts as a first one and
  // the report is queued again.
  sender->Complete(5, 0);
  WriteReports(1, 4);
  writer->Flush();
  sender->Complete(6, 1);
  EXPECT_EQ(writer->QueuedCount(), 1u) << "a delivered batch starts the count anew";

  // Result 3 (or any other) drops the batch at once.
  writer->Flush();
  ASSERT_EQ(SentReports(7), (std::vector<int>{4}));
  // Only the second failure since the last delivery, so it is the result and not the count that
  // drops the batch.
  sender->Complete(7, 3);
  EXPECT_TRUE(log.Contains(L"BCommandWriter::SendQueue(): Error: 3", 300));
  EXPECT_EQ(writer->QueuedCount(), 0u);
}

// The limit is looked at before a report is added: with 100000 queued one more gets in, making
// 100001, and the one after that is refused and leaves the count unchanged.
TEST_F(BCommandWriterTest, TheQueueTakesAReportWhileAtMostAHundredThousandAreQueued) {
  MakeWriter();
  WriteReports(100000);
  EXPECT_FALSE(log.Contains(L"queue too full"));
  WriteReports(1);
  EXPECT_EQ(writer->QueuedCount(), 100001u);
  WriteReports(1);
  EXPECT_EQ(writer->QueuedCount(), 100001u);
  EXPECT_TRUE(log.Contains(L"BCommandWriter::PutToQueue(): Discard event, queue too full", 300));
}

TEST_F(BCommandWriterTest, DebugStatisticsOnATestDeploymentSendEveryFiveSeconds) {
  struct Case {
    const wchar_t* debug;
    bool testKeys;
    long seconds;
  };
  // The short interval needs both a debug text that is not empty and the test keys; with either
  // missing it stays at 300 s.
  for (const Case& c : {Case{L"x", true, 5}, Case{L"x", false, 300}, Case{L"", true, 300}}) {
    SCOPED_TRACE(std::to_string(c.seconds));
    // A capture for each case, because the first case's line would otherwise still be found in the
    // later ones.
    LogCapture capture;
    clock = ManualClock::Create();
    // Both settings have to be in place before MakeWriter, as the log line for the debug interval
    // is expected right after creation.
    SetStatisticsSetting(*settings, CK::ClientStatisticsDebug, std::wstring(c.debug));
    SetStatisticsSetting(*settings, oxhelper::GlobalSettingsKeys::UseTestMasterKeys, c.testKeys);
    MakeWriter();
    EXPECT_EQ(capture.Contains(L"BCommandWriter::Factory - setup debug interval", 100), c.seconds == 5);
    EXPECT_TRUE(clock->RequestedDelays().empty()) << "the timer waits for the first report";
    WriteReports(1);
    EXPECT_EQ(clock->RequestedDelays(),
              std::vector<boost::posix_time::time_duration>{boost::posix_time::seconds(c.seconds)});
  }
}

TEST_F(BCommandWriterTest, ABatchWithoutCompletionCountsAsFailedAfterTwoMinutes) {
  MakeWriter();
  SetLoggedIn(true);
  WriteReports(1, 0);
  writer->Flush();
  ASSERT_EQ(sender->Count(), 1u);
  // One second before the watchdog is due the batch still holds the only place, so the flush sends
  // nothing.
  Advance(boost::posix_time::seconds(119));
  writer->Flush();
  EXPECT_EQ(sender->Count(), 1u);
  Advance(boost::posix_time::seconds(1));
  EXPECT_TRUE(log.Contains(L"BCommandWriter::SendQueue(): no completion within 120 s", 300));
  EXPECT_EQ(writer->QueuedCount(), 1u) << "queued again, not sent by the watchdog";
  EXPECT_EQ(sender->Count(), 1u);

  writer->Flush();
  ASSERT_EQ(sender->Count(), 2u);
  // The first batch's late completion neither counts nor frees the second's place.
  sender->Complete(0, 0);
  WriteReports(1, 1);
  writer->Flush();
  EXPECT_EQ(sender->Count(), 2u);
  // The completion of the send that really is in flight frees the place, and the waiting report 1
  // goes at once.
  sender->Complete(1, 0);
  ASSERT_EQ(sender->Count(), 3u);
  EXPECT_EQ(SentReports(2), (std::vector<int>{1}));
  // A delivered batch's watchdog is gone.
  sender->Complete(2, 0);
  // Clears the line from the first batch's watchdog; the 300 s that follow are well beyond the 120
  // s of a watchdog still running.
  log.Clear();
  Advance(boost::posix_time::seconds(300));
  EXPECT_FALSE(log.Contains(L"no completion"));
}

TEST_F(BCommandWriterTest, TheEndSendsOneLastBatchWithoutWaitingForIt) {
  struct Case {
    const char* name;
    bool loggedIn;
    bool inFlight;
    std::vector<std::vector<int>> sends;
  };
  // Of 1200 queued reports the end sends the oldest 1000 and no second batch. With a batch in
  // flight it adds none, so the list holds only report 1500 from the earlier flush.
  const std::vector<Case> cases = {
      {"logged in", true, false, {Range(0, 1000)}},
      {"batch in flight", true, true, {Range(1500, 1)}},
      {"not logged in", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sender = std::make_shared<RecordingStatisticSender>();
    MakeWriter();
    if (c.inFlight) {
      SetLoggedIn(true);
      WriteReports(1, 1500);
      writer->Flush();
    }
    // Logged out while the 1200 are written, so that passing a thousand does not start a send
    // before the end.
    SetLoggedIn(false);
    WriteReports(1200);
    SetLoggedIn(c.loggedIn);
    writer.reset();
    ASSERT_EQ(sender->Count(), c.sends.size());
    for (std::size_t i = 0; i < c.sends.size(); ++i) EXPECT_EQ(SentReports(i), c.sends[i]);
    // The last batch is handed over without a completion, as no writer is left to take its result.
    if (!c.inFlight && !c.sends.empty()) EXPECT_FALSE(sender->At(0).completion);
    // A completion after the end does nothing.
    if (c.inFlight) sender->Complete(0, 0);
  }
}

TEST_F(BCommandWriterTest, AStopDeliversWhatIsHeldBatchAfterBatchUntilAFailureOrTheLimit) {
  using SteadyClock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    bool loggedIn;
    int reports;
    // The result each send gets at once; none: no result comes.
    std::optional<std::int32_t> result;
    // Whether the limit is over before the flush begins.
    bool limitOver;
    std::vector<std::vector<int>> sends;
    // Counts both the reports still queued and those in flight: in the case without a result, 1000
    // are in flight and 500 queued, which makes 1500.
    std::size_t left;
    // Of them, still queued (the rest in flight).
    std::size_t queued;
    const wchar_t* line;
  };
  const std::vector<Case> cases = {
      {"all delivered", true, 2500, 0, false, {Range(0, 1000), Range(1000, 1000), Range(2000, 500)}, 0, 0, nullptr},
      {"nothing held", true, 0, 0, false, {}, 0, 0, nullptr},
      {"a batch fails", true, 2500, 1, false, {Range(0, 1000)}, 2500, 2500,
       L"BCommandWriter::FlushBeforeStop(): 2500 reports not delivered at the stop (a batch failed)"},
      {"no result in time", true, 1500, std::nullopt, true, {Range(0, 1000)}, 1500, 500,
       L"BCommandWriter::FlushBeforeStop(): 1500 reports not delivered at the stop (no result in time)"},
      {"not logged in", false, 20, 0, false, {}, 20, 20,
       L"BCommandWriter::FlushBeforeStop(): 20 reports not delivered at the stop (not logged in)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    sender = std::make_shared<RecordingStatisticSender>();
    const std::optional<std::int32_t> result = c.result;
    sender->answer = [result](const oxhelper::BCommand&) { return result; };
    MakeWriter();
    SetLoggedIn(false);
    WriteReports(c.reports);
    SetLoggedIn(c.loggedIn);
    // This limit is real time, not the manual clock. Five minutes are only an upper bound, since
    // the answers come within the send. A limit already over does not stop the first batch from
    // going out; it only ends the wait for its result.
    const SteadyClock::time_point until = c.limitOver ? SteadyClock::now() : SteadyClock::now() + std::chrono::minutes(5);
    EXPECT_EQ(writer->FlushBeforeStop(until), c.left);
    ASSERT_EQ(sender->Count(), c.sends.size());
    for (std::size_t i = 0; i < c.sends.size(); ++i) {
      EXPECT_EQ(SentReports(i), c.sends[i]);
      EXPECT_EQ(sender->At(i).code, 28);
    }
    if (c.line) EXPECT_TRUE(capture.Contains(c.line, 300));
    else EXPECT_FALSE(capture.Contains(L"not delivered at the stop"));
    EXPECT_EQ(writer->QueuedCount(), c.queued);
    // Ended inside the case: a last batch for reports still queued then goes after the checks
    // above and before the next case changes the sender.
    writer.reset();
  }
}

TEST_F(BCommandWriterTest, AStopWaitsForTheBatchInFlightAndThenSendsTheRest) {
  MakeWriter();
  SetLoggedIn(true);
  WriteReports(1, 0);
  writer->Flush();
  ASSERT_EQ(sender->Count(), 1u);
  WriteReports(3, 1);
  // The batch in flight is answered on another thread, the later ones at once.
  sender->answer = [](const oxhelper::BCommand&) { return std::optional<std::int32_t>(0); };
  // The result may come before the flush begins or while it waits. Either way reports 1 to 3
  // follow as one second batch, so the checks hold for both orders.
  std::thread answering([this] { sender->Complete(0, 0); });
  const std::size_t left = writer->FlushBeforeStop(std::chrono::steady_clock::now() + std::chrono::minutes(5));
  answering.join();
  EXPECT_EQ(left, 0u);
  ASSERT_EQ(sender->Count(), 2u);
  EXPECT_EQ(SentReports(1), Range(1, 3));
  EXPECT_EQ(writer->QueuedCount(), 0u);
  // Nothing is left for the end's last batch.
  writer.reset();
  EXPECT_EQ(sender->Count(), 2u);
}

// Each thread has its own range of numbers, thread 3 for example 4500 to 5999, so a number seen
// twice can only be a repeated delivery.
TEST_F(BCommandWriterTest, ReportsFromManyThreadsAreEachDeliveredOnce) {
  constexpr int kThreads = 8;
  constexpr int kReports = 1500;
  std::atomic<int> inFlight{0};
  std::atomic<bool> overlapped{false};
  // Completes inside the send, on the reporting thread.
  sender->answer = [&](const oxhelper::BCommand&) -> std::optional<std::int32_t> {
    // A count other than zero on entry means another send has not returned yet. The answer runs on
    // whichever thread sends, hence the atomics. A writer that held, during the send, a lock its
    // completion needs would hang here.
    if (inFlight.fetch_add(1) != 0) overlapped = true;
    inFlight.fetch_sub(1);
    return 0;
  };
  MakeWriter();
  SetLoggedIn(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] { WriteReports(kReports, t * kReports); });
  for (auto& thread : threads) thread.join();
  while (writer->QueuedCount() != 0) writer->Flush();

  std::multiset<int> delivered;
  for (std::size_t i = 0; i < sender->Count(); ++i) {
    const std::vector<int> numbers = SentReports(i);
    EXPECT_LE(numbers.size(), 1000u);
    delivered.insert(numbers.begin(), numbers.end());
  }
  // The multiset keeps repeats: its size of 12000 shows the total is right, and the equal size of
  // the set below shows no number came twice. Together they rule out both loss and repetition.
  EXPECT_EQ(delivered.size(), static_cast<std::size_t>(kThreads * kReports));
  EXPECT_EQ(std::set<int>(delivered.begin(), delivered.end()).size(), delivered.size());
  EXPECT_FALSE(overlapped.load()) << "two batches were in flight at once";
}

}  // namespace

}  // namespace oxtest::bcommand_writer_test
