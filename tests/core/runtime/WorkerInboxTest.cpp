/*
 * Checks the bounded queue that hands commands from sending threads to a worker: first in, first
 * out, with a waiting Take, a non-waiting TryTake, refusal when full and a final stop. Two of the
 * tests use a real second thread to exercise the waiting.
 */
#include "core/runtime/WorkerInbox.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "support/LogCapture.h"

namespace oxtest::worker_inbox_test {

namespace {

using oxshared::WorkerInbox;

std::shared_ptr<oxhelper::BCommand> Numbered(std::uint8_t type) { return std::make_shared<oxhelper::BCommand>(type); }

TEST(WorkerInbox, CommandsAreTakenInTheOrderTheyCame) {
  WorkerInbox inbox;
  EXPECT_EQ(inbox.TryTake(), nullptr);
  // A queued null could not be told from the null that TryTake gives for an empty inbox and Take
  // for a stopped one.
  EXPECT_FALSE(oxshared::PushCommand(inbox, nullptr));
  for (std::uint8_t type : {1, 2, 3}) EXPECT_TRUE(oxshared::PushCommand(inbox, Numbered(type)));
  EXPECT_EQ(inbox.Size(), 3u);
  EXPECT_EQ(inbox.Take()->GetCommandType(), 1);
  EXPECT_EQ(inbox.TryTake()->GetCommandType(), 2);
  EXPECT_EQ(inbox.Take()->GetCommandType(), 3);
}

// A worker and a sender that hand one command back and forth many times: a
// wake-up that slips between the worker's check and its wait hangs here.
TEST(WorkerInbox, AWaitingWorkerMissesNoWakeUp) {
  WorkerInbox toWorker;
  WorkerInbox toSender;
  constexpr int kRounds = 20000;
  std::thread worker([&] {
    for (int i = 0; i < kRounds; ++i) {
      const auto command = toWorker.Take();
      ASSERT_NE(command, nullptr);
      toSender.Push(command);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    // The type is one byte and wraps, so round 256 sends type 0 again; the check below applies the
    // same cast.
    ASSERT_TRUE(toWorker.Push(Numbered(static_cast<std::uint8_t>(i))));
    ASSERT_EQ(toSender.Take()->GetCommandType(), static_cast<std::uint8_t>(i));
  }
  worker.join();
}

TEST(WorkerInbox, AFullInboxRefusesAndCountsWhatItDrops) {
  oxhelper::SetLogLevel(50);
  LogCapture log;
  WorkerInbox inbox;
  const auto command = Numbered(7);
  // One shared command fills every place, which also shows that duplicates are not merged.
  for (std::size_t i = 0; i < WorkerInbox::kCapacity; ++i) ASSERT_TRUE(inbox.Push(command));
  EXPECT_FALSE(inbox.Push(command));
  EXPECT_EQ(inbox.Size(), WorkerInbox::kCapacity);
  EXPECT_EQ(inbox.DroppedCount(), 1u);
  EXPECT_TRUE(log.Contains(L"PushCommand: inbox full (65536 commands), 1 commands dropped", 300));
  // Room again after a take.
  inbox.Take();
  EXPECT_TRUE(inbox.Push(command));
}

TEST(WorkerInbox, AStopWakesTheWaitingWorkerForGood) {
  WorkerInbox inbox;
  // Starts non-null, so the null seen after the join must come from Take.
  std::shared_ptr<oxhelper::BCommand> taken = Numbered(1);
  std::thread worker([&] { taken = inbox.Take(); });
  // The stop may come before or after the worker starts to wait; both orders must end in null.
  inbox.Stop();
  worker.join();
  EXPECT_EQ(taken, nullptr);
  EXPECT_TRUE(inbox.IsStopped());
  EXPECT_FALSE(inbox.Push(Numbered(2)));
  EXPECT_EQ(inbox.Take(), nullptr);

  WorkerInbox queued;
  queued.Push(Numbered(3));
  // Stopping discards what is still queued; it is not left to be drained.
  queued.Stop();
  EXPECT_EQ(queued.Size(), 0u);
  EXPECT_EQ(queued.TryTake(), nullptr);
}

}  // namespace

}  // namespace oxtest::worker_inbox_test
