// Resend of acknowledged commands: retries, the delay between tries, cancel,
// the scope guard of a dropped acknowledgement handler, and the logic's set.

#include "core/commands/RCommandErrorCategory.h"
#include "core/commands/RetryHandle.h"
#include "core/commands/RetryLogic.h"
#include "core/runtime/Logging.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <functional>
#include <thread>
#include <memory>
#include <vector>

namespace oxtest::retry_logic_test {

using namespace oxhelper;
using boost::posix_time::seconds;

namespace {

// Retries every "RCommand" time-out, nothing else.
class TestRetryHandle : public RetryHandle {
 public:
  using RetryHandle::RetryHandle;
  // Equality of error codes compares value and category, so just these two "RCommand" errors lead
  // to a resend. Error_Unknown is on the list for the test that drops its handler; Error_NoRoute
  // and success return false.
  bool ShouldRetry(const boost::system::error_code& ec, const BCommand&) override {
    ++shouldRetryCalls;
    return ec == oxrcmd::MakeRCommandError(oxrcmd::Error_Timeout) ||
           ec == oxrcmd::MakeRCommandError(oxrcmd::Error_Unknown);
  }
  int shouldRetryCalls = 0;
};

// Snapshot of one completion call. The handle is reduced to a flag, because keeping the shared
// pointer here would hold it alive and the tests that destroy a handle would see no destruction.
struct Outcome {
  boost::system::error_code ec;
  BCommand reply;
  bool hadHandle;
};

class RetryTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogLevel(0); }

  // Runs whatever is queued on the test's own thread until no work is left. run() leaves the
  // context stopped when it runs dry, so without restart() a second Drain would return at once and
  // do nothing.
  void Drain() {
    io_.restart();
    io_.run();
  }

  // A send function that keeps every acknowledgement handler it gets.
  RetryHandle::SendFunction Keeping() {
    // The handler is moved into pending_, so the test decides when an acknowledgement arrives, and
    // clearing pending_ stands for a sender that loses it.
    return [this](std::uint32_t target, const BCommand& command, RetryHandle::AckHandlerFunction handler) {
      sentTo_.push_back(target);
      sentCommands_.push_back(command);
      pending_.push_back(std::move(handler));
    };
  }
  // A send function that answers every try at once with the given outcomes in turn.
  RetryHandle::SendFunction Answering(std::vector<boost::system::error_code> answers) {
    // The index is the number of sends so far, read before this send is recorded. Past the end the
    // last answer repeats: with one answer, tries 0, 1 and 2 all get answers[0]. The list must
    // hold at least one entry. The handler runs inside the send call, before it returns.
    return [this, answers](std::uint32_t target, const BCommand&, RetryHandle::AckHandlerFunction handler) {
      const std::size_t i = sentTo_.size();
      sentTo_.push_back(target);
      BCommand reply(200);
      handler(answers.at(std::min(i, answers.size() - 1)), reply);
    };
  }
  RetryHandle::CompletionHandler Completion() {
    return [this](const boost::system::error_code& ec, const BCommand& reply, std::shared_ptr<RetryHandle> handle) {
      outcomes_.push_back({ec, reply, handle != nullptr});
    };
  }
  // Target 12 and command type 33 are the numbers the expected log lines show. An empty completion
  // falls back to the recording one, so a test that passes its own handler leaves outcomes_
  // untouched.
  std::shared_ptr<TestRetryHandle> MakeHandle(RetryHandle::SendFunction send, int retries,
                                              boost::posix_time::time_duration delay,
                                              RetryHandle::CompletionHandler completion = {}) {
    BCommand command(33);
    command.AddParamInt(1, 5);
    return std::make_shared<TestRetryHandle>(std::move(send), 12, command,
                                             completion ? std::move(completion) : Completion(), retries, io_, delay,
                                             clock_->Factory());
  }

  // Declared first and so destroyed last: the clock and the kept handlers go before the context
  // does.
  boost::asio::io_context io_;
  std::shared_ptr<oxtest::ManualClock> clock_ = oxtest::ManualClock::Create();
  // Also serves as the try counter that Answering picks its answers by.
  std::vector<std::uint32_t> sentTo_;
  std::vector<BCommand> sentCommands_;
  std::vector<RetryHandle::AckHandlerFunction> pending_;
  std::vector<Outcome> outcomes_;
};

const boost::system::error_code kTimeout = oxrcmd::MakeRCommandError(oxrcmd::Error_Timeout);

}  // namespace

// Two retries trace as follows: the first failure logs 2 remaining, the second logs 1, and the
// third finds 0 and reports the error. That makes 1 + 2 = 3 sends.
TEST_F(RetryTest, TwoRetriesMeanThreeSendsThenTheErrorIsReported) {
  oxtest::LogCapture log;
  auto handle = MakeHandle(Answering({kTimeout}), 2, seconds(0));
  handle->Start();
  Drain();
  EXPECT_EQ(3u, sentTo_.size());
  EXPECT_EQ(12u, sentTo_[0]);
  ASSERT_EQ(1u, outcomes_.size());
  EXPECT_EQ(kTimeout, outcomes_[0].ec);
  // Type 200 comes from the reply built in Answering, so the last try's reply is handed on
  // together with the error.
  EXPECT_EQ(200, outcomes_[0].reply.GetCommandType());
  EXPECT_TRUE(outcomes_[0].hadHandle);
  EXPECT_EQ(0, handle->GetRetriesRemaining());
  EXPECT_TRUE(log.Contains(L"RetryHandle::HandleRetry(): Trying resend to 12 failed with error RCommand:1, retrying "
                           L"(2 retries remaining) BCmd: CC=0 CT=33",
                           100));
  EXPECT_TRUE(log.Contains(L"retrying (1 retries remaining)", 100));
  EXPECT_TRUE(log.Contains(L"failed with error RCommand:1, not retrying (0 retries would remain) BCmd: CC=0 CT=33",
                           100));
  handle.reset();
  EXPECT_EQ(1u, outcomes_.size());  // completed once, not again at destruction
}

TEST_F(RetryTest, OutcomeDecidesWhetherToTryAgain) {
  struct Case {
    std::vector<boost::system::error_code> answers;
    std::size_t sends;
    boost::system::error_code result;
  };
  const auto noRoute = oxrcmd::MakeRCommandError(oxrcmd::Error_NoRoute);
  // No row needs more than two sends out of the three allowed, so the error code ends each run and
  // not an exhausted retry count.
  const std::vector<Case> cases = {
      {{boost::system::error_code()}, 1, {}},               // success at once
      {{kTimeout, boost::system::error_code()}, 2, {}},     // success on the second try
      {{noRoute}, 1, noRoute},                              // ShouldRetry refuses
      {{kTimeout, noRoute}, 2, noRoute},
  };
  for (const Case& c : cases) {
    // Answering counts from sentTo_.size(). Left uncleared, the second case would begin at its
    // second answer.
    sentTo_.clear();
    outcomes_.clear();
    auto handle = MakeHandle(Answering(c.answers), 2, seconds(0));
    handle->Start();
    Drain();
    EXPECT_EQ(c.sends, sentTo_.size());
    ASSERT_EQ(1u, outcomes_.size());
    EXPECT_EQ(c.result, outcomes_[0].ec);
  }
}

TEST_F(RetryTest, DelayWaitsForTheTimerAndCancelEndsTheWait) {
  oxtest::LogCapture log;
  auto handle = MakeHandle(Keeping(), 2, seconds(5));
  handle->Start();
  Drain();
  ASSERT_EQ(1u, pending_.size());
  // Fails the first try. The next Drain lets the handle process that failure and start its 5 s
  // wait on the manual clock.
  pending_[0](kTimeout, BCommand());
  Drain();
  EXPECT_TRUE(log.Contains(L"RetryHandle::HandleRetry(): Trying resend to 12 failed with error RCommand:1, waiting "
                           L"00:00:05 (2 retries remaining) BCmd: CC=0 CT=33",
                           100));
  EXPECT_EQ(std::vector<boost::posix_time::time_duration>{seconds(5)}, clock_->RequestedDelays());
  // Four of the five seconds must not trigger the resend; the one second added further down
  // completes the delay exactly.
  clock_->Advance(seconds(4));
  Drain();
  EXPECT_EQ(1u, sentTo_.size());
  clock_->Advance(seconds(1));
  Drain();
  ASSERT_EQ(2u, sentTo_.size());
  EXPECT_EQ(sentCommands_[0], sentCommands_[1]);
  // Still 2 remaining, the same number as in the waiting line: the count shown has not dropped
  // while the handle waited.
  EXPECT_TRUE(log.Contains(L"RetryHandle::HandleTimer(): Resending to 12, Bcmd: CC=0 CT=33, (2 retries remaining)", 100));

  // Second failure, then a cancel during the wait: no resend.
  pending_[1](kTimeout, BCommand());
  Drain();
  // Drained before the clock moves, so the wait has ended by the time 10 s pass. A timer still
  // armed for 5 s would fire there and give a third send.
  handle->PostCancel();
  Drain();
  clock_->Advance(seconds(10));
  Drain();
  EXPECT_EQ(2u, sentTo_.size());
  // Cancelling ends the wait but reports nothing while the test still holds the handle; the
  // outcome comes with its release.
  EXPECT_TRUE(outcomes_.empty());
  pending_.clear();
  handle.reset();  // released: completes with "Cancel"
  ASSERT_EQ(1u, outcomes_.size());
  EXPECT_EQ(oxrcmd::MakeRCommandError(oxrcmd::Error_Cancel), outcomes_[0].ec);
  // The completion runs while the handle is being destroyed, with no Drain in between, so there is
  // no shared pointer left to pass along.
  EXPECT_FALSE(outcomes_[0].hadHandle);
}

TEST_F(RetryTest, DroppedAcknowledgementHandlerIsCaughtByTheGuard) {
  oxtest::LogCapture log;
  auto handle = MakeHandle(Keeping(), 1, seconds(0));
  handle->Start();
  Drain();
  ASSERT_EQ(1u, pending_.size());
  // Destroys the kept handler uncalled. The guard then reports an error in its place, and the
  // resend puts a fresh handler at index 0.
  pending_.clear();  // the sender lost it
  Drain();
  EXPECT_TRUE(log.Contains(L"RetryHandle::AckHandler: got fired by Scopeguard, this should never happen! You got "
                           L"saved by the safety net",
                           400));
  // "Unknown error" is accepted by this handle's ShouldRetry: one resend.
  ASSERT_EQ(1u, pending_.size());
  pending_[0](oxrcmd::MakeRCommandError(oxrcmd::Error_NoRoute), BCommand());
  Drain();
  ASSERT_EQ(1u, outcomes_.size());
  EXPECT_EQ(2, outcomes_[0].ec.value());
}

TEST_F(RetryTest, AcknowledgementHandlerCalledTwiceCountsOnce) {
  oxtest::LogCapture log;
  auto handle = MakeHandle(Keeping(), 2, seconds(0));
  handle->Start();
  Drain();
  // Copied out because a resend appends to pending_, which may reallocate the vector and move the
  // element.
  auto handler = pending_[0];
  handler(kTimeout, BCommand());
  // Both calls come before the Drain, so the second must be ignored even though the first one's
  // resend may still be queued.
  handler(kTimeout, BCommand());
  Drain();
  EXPECT_EQ(2u, sentTo_.size());  // one resend, not two
  EXPECT_TRUE(log.Contains(L"acknowledgement handler called more than once, ignored", 200));
}

// The handle is not even started. Its completion still runs, inside reset() and without a Drain,
// so whoever waits for an outcome gets one.
TEST_F(RetryTest, HandleDestroyedBeforeItsOutcomeCompletesWithCancel) {
  auto handle = MakeHandle(Keeping(), 2, seconds(0));
  handle.reset();
  ASSERT_EQ(1u, outcomes_.size());
  EXPECT_EQ(3, outcomes_[0].ec.value());
  EXPECT_STREQ("RCommand", outcomes_[0].ec.category().name());
  EXPECT_FALSE(outcomes_[0].hadHandle);
}

TEST_F(RetryTest, LogicKeepsLiveHandlesAndStopCancelsThem) {
  auto logic = std::make_shared<RetryLogic>();
  std::vector<boost::system::error_code> userSeen;
  // Holds userSeen by reference. That vector is declared before the handles, so it still exists
  // when the last of them completes at the end of the test.
  auto user = [&userSeen](const boost::system::error_code& ec, const BCommand&) { userSeen.push_back(ec); };

  // Completed handle leaves the set.
  auto done = MakeHandle(Answering({boost::system::error_code()}), 2, seconds(0), logic->WrapHandler(user));
  logic->AddHandle(done);
  EXPECT_EQ(1u, logic->HandleCount());
  done->Start();
  // From here the test no longer owns the handle; the logic's set keeps it until the wrapped
  // handler takes it out on completion.
  done.reset();
  Drain();
  EXPECT_EQ(0u, logic->HandleCount());
  ASSERT_EQ(1u, userSeen.size());
  EXPECT_FALSE(userSeen[0]);

  // A handle waiting for its delay is cancelled by Stop and completes with "Cancel".
  sentTo_.clear();
  auto waiting = MakeHandle(Keeping(), 2, seconds(5), logic->WrapHandler(user));
  logic->AddHandle(waiting);
  waiting->Start();
  Drain();
  pending_[0](kTimeout, BCommand());
  // Drops the kept acknowledgement handler, so that nothing in the fixture can prolong the
  // handle's life past Stop.
  pending_.clear();
  Drain();
  // Watches the handle's lifetime without extending it.
  std::weak_ptr<RetryHandle> weakWaiting = waiting;
  waiting.reset();
  logic->Stop();
  EXPECT_EQ(0u, logic->HandleCount());
  Drain();
  // Twice the 5 s delay: a wait that survived Stop would show up as a second send.
  clock_->Advance(seconds(10));
  Drain();
  EXPECT_EQ(1u, sentTo_.size());
  EXPECT_TRUE(weakWaiting.expired());
  ASSERT_EQ(2u, userSeen.size());
  EXPECT_EQ(oxrcmd::MakeRCommandError(oxrcmd::Error_Cancel), userSeen[1]);

  // After Stop a handle is not kept.
  auto late = MakeHandle(Keeping(), 0, seconds(0), logic->WrapHandler(user));
  logic->AddHandle(late);
  EXPECT_EQ(0u, logic->HandleCount());
  EXPECT_TRUE(logic->IsStopped());
}

TEST_F(RetryTest, WrapHandlerNeedsASharedLogic) {
  RetryLogic logic;
  // A logic on the stack has no shared owner, so it cannot hand out a pointer to itself for the
  // wrapped handler.
  EXPECT_THROW(logic.WrapHandler({}), std::bad_weak_ptr);

  // A wrapped empty user handler still releases the handle from the set.
  auto shared = std::make_shared<RetryLogic>();
  // With 0 retries the first time-out is final, which brings the empty user handler into play
  // after one send.
  auto handle = MakeHandle(Answering({kTimeout}), 0, seconds(0), shared->WrapHandler({}));
  shared->AddHandle(handle);
  handle->Start();
  handle.reset();
  Drain();
  EXPECT_EQ(0u, shared->HandleCount());
}

// Each of the 50 handles sends once and retries 3 times, so 50 * 4 = 200 sends are expected, with
// 50 completions.
TEST_F(RetryTest, HandlesOnSeveralThreadsEachCompleteOnce) {
  // The strand keeps each handle's state on one thread at a time.
  std::atomic<int> completions{0};
  std::atomic<int> sends{0};
  auto logic = std::make_shared<RetryLogic>();
  std::vector<std::shared_ptr<TestRetryHandle>> handles;
  for (int i = 0; i < 50; ++i) {
    // Answers inside the send call and may run on any of the four threads, hence the atomic
    // counters.
    auto send = [&sends](std::uint32_t, const BCommand&, RetryHandle::AckHandlerFunction handler) {
      ++sends;
      handler(kTimeout, BCommand());
    };
    auto h = std::make_shared<TestRetryHandle>(
        send, i, BCommand(1),
        logic->WrapHandler([&completions](const boost::system::error_code&, const BCommand&) { ++completions; }), 3,
        io_, seconds(0), clock_->Factory());
    logic->AddHandle(h);
    handles.push_back(h);
  }
  for (auto& h : handles) h->Start();
  // Leaves the logic as the owner that keeps the handles; an empty set at the end shows that each
  // completion removed its own handle.
  handles.clear();
  io_.restart();
  std::vector<std::thread> threads;
  // run() returns once no work is left, so the threads end by themselves and the joins need no
  // stop().
  for (int t = 0; t < 4; ++t) threads.emplace_back([this] { io_.run(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(50, completions.load());
  EXPECT_EQ(200, sends.load());
  EXPECT_EQ(0u, logic->HandleCount());
}

}  // namespace oxtest::retry_logic_test
