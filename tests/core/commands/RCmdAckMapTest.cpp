// The sender's side of acknowledged routed commands: the "RCommand" category,
// the acknowledgement table with its time-outs, and AckWrapper.

#include "core/commands/AckWrapper.h"
#include "core/commands/RCmdAckMap.h"
#include "core/commands/RCommandErrorCategory.h"
#include "core/runtime/Logging.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <string>
#include <tuple>
#include <vector>

namespace oxtest::r_cmd_ack_map_test {

using namespace oxhelper;
using boost::posix_time::hours;
using boost::posix_time::milliseconds;
using boost::posix_time::seconds;

namespace {

// run() leaves the service stopped once it is out of work, and a later run() would return at once
// without restart(). Tests call this after moving the clock, so that handlers waiting in the
// service get to run.
void Drain(boost::asio::io_context& io) {
  io.restart();
  io.run();
}

// The arguments of one handler call. Of the payload only the length is kept, which is enough to
// tell the test payloads apart.
struct Call {
  std::int32_t ackResult;
  std::uint32_t senderId;
  std::uint32_t payloadLength;
};

// Gives each test its own table on a manual clock. A time-out is reported only after the test has
// advanced the clock and drained the service, so no test waits in real time.
class AckMapTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogLevel(0); }

  // The vector is captured by reference and belongs to the test body, which ends before the
  // fixture's table does. An entry therefore must not complete after the body has returned.
  RCmdAckMap::AckHandler Recorder(std::vector<Call>& calls) {
    return [&calls](std::int32_t result, std::uint32_t sender, const ByteArrayTuple& payload) {
      calls.push_back({result, sender, payload.first});
    };
  }

  // Members are destroyed in reverse order, so the table goes before the clock and the service it
  // was created with.
  boost::asio::io_context io_;
  std::shared_ptr<oxtest::ManualClock> clock_ = oxtest::ManualClock::Create();
  std::shared_ptr<RCmdAckMap> map_ = RCmdAckMap::Create(io_, clock_->Factory());
};

ByteArrayTuple Serialized(const BCommand& command) { return command.Serialize(); }

}  // namespace

TEST(RCommandErrorCategoryTest, NamesMessagesAndMapping) {
  const auto& category = oxrcmd::GetErrorCategory();
  EXPECT_STREQ("RCommand", category.name());
  // Value 5 has a text of its own, while values outside the known range get the same text with
  // their number added, negative ones included.
  const std::vector<std::pair<int, std::string>> messages = {
      {0, "Success"}, {1, "Timeout"}, {2, "No route"}, {3, "Cancel"}, {4, "Command not handled by receiver"},
      {5, "Unknown error"}, {9, "Unknown error 9"}, {-1, "Unknown error -1"}};
  for (const auto& [value, text] : messages) EXPECT_EQ(text, category.message(value)) << value;

  // AckResult -> code.
  const std::vector<std::pair<int, int>> mapping = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 5},
                                                    {6, 4}, {0, 5}, {7, 5}, {-3, 5}};
  // Results 1 to 4 move down by one, so 4 becomes 3. Result 5 stays 5 and 6 becomes 4, so plain
  // subtraction will not do. Whatever is not listed, such as 0, 7 or -3, ends as 5, the unknown
  // error.
  for (const auto& [ackResult, code] : mapping) {
    const auto ec = oxrcmd::AckResultToErrorCode(ackResult);
    EXPECT_EQ(code, ec.value()) << ackResult;
    // Compares addresses because a code belongs to one category object: equal numbers under
    // different categories are different errors.
    EXPECT_EQ(&category, &ec.category());
  }
  // An error code converts to false only for value 0, so callers can test for success directly.
  EXPECT_FALSE(oxrcmd::AckResultToErrorCode(1));
  EXPECT_EQ(oxrcmd::MakeRCommandError(3), oxrcmd::AckResultToErrorCode(4));
  EXPECT_EQ("Cancel", oxrcmd::MakeRCommandError(3).message());
}

TEST(AckWrapperTest, TurnsResultAndPayloadIntoCodeAndReply) {
  SetLogLevel(0);
  BCommand reply(17);
  reply.AddParamInt(3, 42);
  const ByteArrayTuple good = Serialized(reply);
  // A wire form cut inside its parameter: parsing reads the type and stops.
  const ByteArrayTuple half = MakeByteArrayTuple(good.second.get(), good.first - 2);

  struct Case {
    std::int32_t ackResult;
    ByteArrayTuple payload;
    int expectedCode;
    bool expectReply;
  };
  // The reply is read only when the result is success. With result 2 the payload is well formed,
  // and the handler still has to get an empty command.
  const std::vector<Case> cases = {
      {1, good, 0, true},     // success with a reply
      {1, {}, 0, false},      // success without one
      {2, good, 1, false},    // a failure's payload is not read
      {6, {}, 4, false},
      {1, half, 5, false},    // half-read reply: an error, never a success
  };
  for (const Case& c : cases) {
    oxtest::LogCapture log;
    int calls = 0;
    boost::system::error_code seen;
    // Starts with a type that no case delivers, so an empty reply that was handed over cannot be
    // mistaken for a variable nobody wrote to.
    BCommand seenReply(99);
    oxrcmd::AckWrapper(
        [&](const boost::system::error_code& ec, const BCommand& r) {
          ++calls;
          seen = ec;
          seenReply = r;
        },
        c.ackResult, 77, c.payload);
    EXPECT_EQ(1, calls);
    EXPECT_EQ(c.expectedCode, seen.value()) << c.ackResult;
    EXPECT_STREQ("RCommand", seen.category().name());
    if (c.expectReply) {
      EXPECT_EQ(reply, seenReply);
    } else {
      EXPECT_EQ(BCommand(), seenReply);
    }
    // Comparing two booleans checks both directions: the log line must appear for code 5 and must
    // be absent for the other codes. The capture is new for each case, so earlier lines do not
    // count.
    EXPECT_EQ(c.expectedCode == 5,
              log.Contains(L"oxrcmd::AckWrapper(): deserialize of data failed from 77", 200));
  }
  // An empty handler: nothing happens.
  oxrcmd::AckWrapper({}, 1, 1, good);
}

TEST_F(AckMapTest, AcknowledgementReachesHandlerOnceAndStopsTimer) {
  std::vector<Call> calls;
  ASSERT_TRUE(map_->AddAckHandler(7, 3, Recorder(calls), seconds(30)));
  EXPECT_EQ(1u, map_->PendingCount());
  map_->RemoveAckHandler(7, 3, 55, oxrcmd::AckResult_Success, MakeByteArrayTuple("abc"));
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(1, calls[0].ackResult);
  EXPECT_EQ(55u, calls[0].senderId);
  EXPECT_EQ(3u, calls[0].payloadLength);
  EXPECT_EQ(0u, map_->PendingCount());
  // The time-out must be cancelled together with the entry, not left to expire unnoticed.
  EXPECT_EQ(0u, clock_->PendingWaits());

  // The time-out passing later, and a second acknowledgement, change nothing.
  oxtest::LogCapture log;
  clock_->Advance(seconds(60));
  Drain(io_);
  // This payload is one byte longer than the first, so the 4 bytes in the log line show that it
  // describes the second acknowledgement.
  map_->RemoveAckHandler(7, 3, 55, oxrcmd::AckResult_Success, MakeByteArrayTuple("abcd"));
  EXPECT_EQ(1u, calls.size());
  EXPECT_TRUE(log.Contains(L"RCmdAckMap::RemoveAckHandler(): AckMapEntry not found, CmdID 7, TargetID 3, SenderID: "
                           L"55, AckResult: 1, Payload: 4 Bytes",
                           100));
}

TEST_F(AckMapTest, TimeoutReportsTimeoutAndLateAcknowledgementIsIgnored) {
  std::vector<std::pair<int, std::string>> seen;
  map_->AddAckHandler(
      9, 4,
      [&seen](std::int32_t result, std::uint32_t sender, const ByteArrayTuple& payload) {
        // Chains the table to AckWrapper, so the test follows a time-out all the way from the
        // timer to the error code: result 2 becomes code 1.
        oxrcmd::AckWrapper(
            [&seen](const boost::system::error_code& ec, const BCommand&) {
              seen.emplace_back(ec.value(), std::string(ec.category().name()) + "/" + ec.message());
            },
            result, sender, payload);
      },
      seconds(5));
  // Exactly one timer was asked for, with the full time-out.
  ASSERT_EQ(std::vector<boost::posix_time::time_duration>{seconds(5)}, clock_->RequestedDelays());
  clock_->Advance(seconds(4));
  Drain(io_);
  EXPECT_TRUE(seen.empty());
  // Four seconds were not enough, and the fifth reaches the limit exactly, so the time-out counts
  // as due at its end and not only after it.
  clock_->Advance(seconds(1));
  Drain(io_);
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(1, seen[0].first);
  EXPECT_EQ("RCommand/Timeout", seen[0].second);

  oxtest::LogCapture log;
  // The time-out has already removed the entry, so even a success finds nobody to tell and is only
  // logged.
  map_->RemoveAckHandler(9, 4, 1, oxrcmd::AckResult_Success, {});
  EXPECT_EQ(1u, seen.size());
  EXPECT_TRUE(log.Contains(L"AckMapEntry not found, CmdID 9, TargetID 4", 100));
}

TEST_F(AckMapTest, DuplicateKeepsFirstEntryAndCompletesTheSecondAtOnce) {
  std::vector<Call> first, second;
  oxtest::LogCapture log;
  ASSERT_TRUE(map_->AddAckHandler(7, 3, Recorder(first), seconds(30)));
  // A false return does not mean the handler was dropped: it has been called with an error before
  // the function returns. A caller that also reports the failure itself would report it twice.
  EXPECT_FALSE(map_->AddAckHandler(7, 3, Recorder(second), seconds(30)));
  EXPECT_TRUE(log.Contains(L"RCmdAckMap::AddAckHandler(): Insert failed, CommandID: 7, TargetID: 3", 300));
  ASSERT_EQ(1u, second.size());
  EXPECT_EQ(oxrcmd::AckResult_Error, second[0].ackResult);
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(1u, clock_->PendingWaits());  // only the first entry's time-out

  // The acknowledgement goes to the entry that was there first. The second handler has had its one
  // call and must not get another.
  map_->RemoveAckHandler(7, 3, 8, oxrcmd::AckResult_Success, {});
  ASSERT_EQ(1u, first.size());
  EXPECT_EQ(1u, second.size());
}

TEST_F(AckMapTest, EmptyHandlerIsRefused) {
  oxtest::LogCapture log;
  // Here false comes without any call, unlike for a duplicate, and no entry is left that a later
  // acknowledgement or CancelAll could try to call.
  EXPECT_FALSE(map_->AddAckHandler(1, 2, RCmdAckMap::AckHandler(), seconds(1)));
  EXPECT_EQ(0u, map_->PendingCount());
  EXPECT_TRUE(log.Contains(L"RCmdAckMap::AddAckHandler(): empty handler refused, CommandID: 1, TargetID: 2", 300));
  map_->RemoveAckHandler(1, 2, 0, 1, {});  // nothing to call, nothing thrown
  map_->CancelAll();
}

TEST_F(AckMapTest, CancelAllEndsEveryEntryInKeyOrderWithCancel) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> order;
  std::vector<int> codes;
  // The keys are added out of order on purpose. They come back sorted by command id and then by
  // target id: (2, 9), (5, 0), (5, 1).
  for (auto key : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{5, 1}, {2, 9}, {5, 0}}) {
    map_->AddAckHandler(
        key.first, key.second,
        [&, key](std::int32_t result, std::uint32_t sender, const ByteArrayTuple& payload) {
          order.push_back(key);
          oxrcmd::AckWrapper([&codes](const boost::system::error_code& ec, const BCommand&) { codes.push_back(ec.value()); },
                             result, sender, payload);
        },
        hours(1));
  }
  map_->CancelAll();
  EXPECT_EQ((std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 9}, {5, 0}, {5, 1}}), order);
  // A cancelled entry reports result 4, which the wrapper turns into code 3.
  EXPECT_EQ((std::vector<int>{3, 3, 3}), codes);
  EXPECT_EQ(0u, map_->PendingCount());
  // Goes past the one-hour time-outs to show that the cancelled entries are not called a second
  // time.
  clock_->Advance(hours(2));
  Drain(io_);
  EXPECT_EQ(3u, order.size());
}

TEST_F(AckMapTest, HandlersRunWithoutTheTableLocked) {
  // A handler that registers again would deadlock if the mutex were held.
  std::vector<Call> later;
  int calls = 0;
  map_->AddAckHandler(
      1, 1,
      [&](std::int32_t, std::uint32_t, const ByteArrayTuple&) {
        ++calls;
        // The entry is already out of the table when its handler runs, which is what lets the
        // handler register the same key again on the next line.
        EXPECT_EQ(0u, map_->PendingCount());
        map_->AddAckHandler(1, 1, Recorder(later), seconds(1));
      },
      seconds(1));
  map_->RemoveAckHandler(1, 1, 0, 1, {});
  EXPECT_EQ(1, calls);
  EXPECT_EQ(1u, map_->PendingCount());
  map_->CancelAll();
  ASSERT_EQ(1u, later.size());
  // The entry added by the handler is a full one: CancelAll finds it and ends it with result 4,
  // cancelled.
  EXPECT_EQ(4, later[0].ackResult);
}

// The process's stop closes the table while a handshake may still be under
// way: a certificate request that registers afterwards, or a handler that
// registers again from the cancellation, arms no time-out and hears the
// cancel from the I/O service, never inside its send.
TEST_F(AckMapTest, AfterCloseARequestArmsNoTimeOutAndHearsTheCancelFromTheService) {
  std::vector<Call> pending, again, later;
  map_->AddAckHandler(
      1, 14,
      [&](std::int32_t result, std::uint32_t sender, const ByteArrayTuple& payload) {
        pending.push_back({result, sender, payload.first});
        // Runs while Close is cancelling, so the table must already refuse new entries here.
        // Otherwise this one would be added behind the cancellation and arm a time-out of its own.
        EXPECT_FALSE(map_->AddAckHandler(2, 14, Recorder(again), seconds(12)));
      },
      seconds(12));
  // The entry that was pending is completed inside Close itself. Only requests made after the
  // table is closed are answered through the service.
  map_->Close();
  ASSERT_EQ(1u, pending.size());
  EXPECT_EQ(oxrcmd::AckResult_Cancelled, pending[0].ackResult);

  oxtest::LogCapture log;
  EXPECT_FALSE(map_->AddAckHandler(3, 14, Recorder(later), seconds(12)));
  EXPECT_TRUE(later.empty()) << "completed inside the call";
  EXPECT_EQ(0u, map_->PendingCount());
  EXPECT_EQ(0u, clock_->PendingWaits());
  // The one delay on record is that of the entry made before the close, so neither of the two
  // refused requests ever asked for a timer.
  EXPECT_EQ(std::vector<boost::posix_time::time_duration>{seconds(12)}, clock_->RequestedDelays());
  EXPECT_TRUE(log.Contains(L"RCmdAckMap::AddAckHandler(): stopped, cancelled at once, CommandID: 3, TargetID: 14", 100));
  // Delivers both postponed cancels, the one requested during Close and the one requested after
  // it.
  Drain(io_);
  ASSERT_EQ(1u, again.size());
  ASSERT_EQ(1u, later.size());
  EXPECT_EQ(oxrcmd::AckResult_Cancelled, again[0].ackResult);
  EXPECT_EQ(oxrcmd::AckResult_Cancelled, later[0].ackResult);
}

TEST(AckMapAsioTimerTest, RealTimerExpiresWithTimeout) {
  // The product's own timer, with a time-out short enough not to matter.
  boost::asio::io_context io;
  auto map = RCmdAckMap::Create(io);
  std::vector<std::int32_t> results;
  map->AddAckHandler(3, 3, [&](std::int32_t r, std::uint32_t, const ByteArrayTuple&) { results.push_back(r); },
                     milliseconds(1));
  map->AddAckHandler(4, 3, [&](std::int32_t r, std::uint32_t, const ByteArrayTuple&) { results.push_back(r); },
                     hours(1));
  // Acknowledging calls the handler directly, so its 1 is in the list before the service has run
  // at all. The time-out of the other entry then adds the 2.
  map->RemoveAckHandler(4, 3, 0, 1, {});  // its cancelled timer must not fire a time-out
  // run() returns only when no work is left, so an hour-long timer still armed would hold the test
  // here.
  io.run();
  EXPECT_EQ((std::vector<std::int32_t>{1, 2}), results);
}

// With the product's own timers: after the close, a request with the
// certificate request's 12-s time-out leaves the I/O service free to stop at
// once, with the cancel delivered.
TEST(AckMapAsioTimerTest, AfterCloseTheServiceRunsOutWithoutWaitingForATimeOut) {
  boost::asio::io_context io;
  auto map = RCmdAckMap::Create(io);
  // The table is closed before its first request, so there is no entry to cancel and only the
  // refusal of new ones is at work.
  map->Close();
  std::vector<std::int32_t> results;
  map->AddAckHandler(5, 14, [&](std::int32_t r, std::uint32_t, const ByteArrayTuple&) { results.push_back(r); },
                     seconds(12));
  // The postponed cancel is the only work, so run() delivers it and returns. An armed timer would
  // keep it here for the 12 seconds.
  io.run();
  EXPECT_EQ((std::vector<std::int32_t>{oxrcmd::AckResult_Cancelled}), results);
}

TEST(AckMapAsioTimerTest, TimeoutAfterTheTableIsGoneDoesNothing) {
  boost::asio::io_context io;
  auto clock = oxtest::ManualClock::Create();
  int calls = 0;
  {
    // Leaving the block gives up the test's only pointer to the table while an entry is still
    // pending.
    auto map = RCmdAckMap::Create(io, clock->Factory());
    map->AddAckHandler(1, 1, [&](std::int32_t, std::uint32_t, const ByteArrayTuple&) { ++calls; }, seconds(1));
  }
  clock->Advance(seconds(2));
  io.run();
  // No call at all: neither the end of the table nor the time-out passing afterwards runs the
  // handler. A caller that needs an answer has to use CancelAll or Close first.
  EXPECT_EQ(0, calls);
}

}  // namespace oxtest::r_cmd_ack_map_test
