// The operation base and the queue that runs an instance's operations one
// at a time and routes the partner's commands to them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/commands/BCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommandSender.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperation.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationQueue.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferSerialization.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferSerializationLegacy.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferServerAllowedOperations.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"
#include "support/Eventually.h"
#include "support/HexText.h"
#include "tests/datatransceiver/classicalfiletransfer/ClassicalCommandWorld.h"

namespace oxdatatransceiver {
namespace {

using Log = std::vector<std::string>;

// Records what the queue does to it. It finishes on an Error, on an Abort
// it takes, on its abort, and on the command type it is told to finish on.
class TestOperation : public ClassicalFileTransferOperation {
 public:
  TestOperation(std::uint32_t id, Log& log, std::string name, CommandTypes types = {201, 253, 254},
                std::uint8_t finishOn = 201, int startResult = kStarted, bool finishOnStart = false)
      : ClassicalFileTransferOperation(id, nullptr),
        log_(log),
        name_(std::move(name)),
        types_(std::move(types)),
        finishOn_(finishOn),
        startResult_(startResult),
        finishOnStart_(finishOnStart) {}

  int StartOperation() override {
    log_.push_back("start " + name_);
    if (finishOnStart_) SetFinished();
    return startResult_;
  }
  int AbortOperation() override {
    log_.push_back("abort " + name_);
    SetFinished();
    return 1;
  }
  CommandTypes GetHandledCommandTypes() const override { return types_; }
  void HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) override {
    log_.push_back(name_ + " got " + std::to_string(command->GetCommandType()));
    if (command->GetCommandType() == finishOn_ || command->GetCommandType() == 254) SetFinished();
  }
  void HandleErrorCommand(const std::shared_ptr<oxhelper::BCommand>&) override {
    log_.push_back(name_ + " error");
    SetFinished();
  }

 protected:
  Log& log_;

 private:
  const std::string name_;
  const CommandTypes types_;
  const std::uint8_t finishOn_;
  const int startResult_;
  const bool finishOnStart_;
};

std::shared_ptr<oxhelper::BCommand> Reply(std::uint8_t type, std::uint32_t operationId) {
  auto command = std::make_shared<oxhelper::BCommand>(type);
  if (operationId != 0) command->AddParamUInt(36, operationId);
  return command;
}

// The queue with its signals written into the same log.
struct QueueWorld {
  QueueWorld() {
    queue.ConnectOperationStarted([this](const auto& op) { log.push_back("started " + std::to_string(op->GetOperationId())); });
    queue.ConnectOperationFinished([this](const auto& op) {
      // Never half-popped: the operation has left when the signal comes.
      EXPECT_NE(queue.Front(), op);
      log.push_back("finished " + std::to_string(op->GetOperationId()));
    });
  }
  std::shared_ptr<TestOperation> Make(std::uint32_t id, TestOperation::CommandTypes types = {201, 253, 254},
                                      int startResult = 1, bool finishOnStart = false) {
    return std::make_shared<TestOperation>(id, log, std::to_string(id), std::move(types), 201, startResult,
                                           finishOnStart);
  }

  Log log;
  ClassicalFileTransferOperationQueue queue;
};

TEST(ClassicalFileTransferOperation, CommandsCarryTheOperationAndTheStream) {
  for (const bool meeting : {true, false}) {
    oxtest::ClassicalSessionOptions world(meeting);
    auto options = std::make_shared<ParticipantOptionsClassicalFileTransfer>(world.options, 3);
    options->GetCommandSender()->SetStreamId(5);
    struct Op : ClassicalFileTransferOperation {
      using ClassicalFileTransferOperation::ClassicalFileTransferOperation;
      int StartOperation() override { return 1; }
      int AbortOperation() override { return 1; }
      CommandTypes GetHandledCommandTypes() const override { return {}; }
      void HandleCommand(const std::shared_ptr<oxhelper::BCommand>&) override {}
      void HandleErrorCommand(const std::shared_ptr<oxhelper::BCommand>&) override {}
    };
    Op operation(0x11223344, options);
    const auto command = operation.CreateCommand<OXCmdClassicalFileTransferRequestGetContents>();
    EXPECT_EQ(oxtest::HexText(command->GetParam(1)), "e9030000");
    EXPECT_EQ(oxtest::HexText(command->GetParam(36)), "44332211");
    EXPECT_EQ(oxtest::HexText(command->GetParam(254)), "04");
    if (meeting) {
      EXPECT_EQ(oxtest::HexText(command->GetParam(246)), "05000000");
    } else {
      EXPECT_FALSE(command->HasParam(246));
      EXPECT_EQ(command->GetStreamType(), 7u);
    }
    EXPECT_TRUE(operation.SendCommand(*command));
    ASSERT_EQ(world.socket->Commands().size(), 1u);
    EXPECT_EQ(world.socket->Commands()[0].command, *command);

    // Id 0 draws one.
    EXPECT_NE(Op(0, options).GetOperationId(), 0u);
  }
}

TEST(ClassicalFileTransferOperation, ParticipantOptionsPickTheSerialization) {
  oxtest::ClassicalSessionOptions serving(false);
  const auto legacy = std::dynamic_pointer_cast<ClassicalFileTransferSerializationLegacy>(
      ParticipantOptionsClassicalFileTransfer(serving.options, 2).GetSerialization());
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->GetMaxEntries(), ClassicalFileTransferSerialization::kServingEntryCap);
  const auto current = std::dynamic_pointer_cast<ClassicalFileTransferSerialization>(
      ParticipantOptionsClassicalFileTransfer(serving.options, 3).GetSerialization());
  ASSERT_TRUE(current);
  EXPECT_EQ(current->GetMaxEntries(), ClassicalFileTransferSerialization::kServingEntryCap);
  // Every partner's record is made allowing every request without asking.
  const auto allowed = ParticipantOptionsClassicalFileTransfer(serving.options, 3).GetAllowedOperations();
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->GetAccessMode(), 1);
  EXPECT_TRUE(allowed->IsEnabled());
  auto clientOptions = std::make_shared<TransferSessionOptions>(ParticipantMode::Client);
  const auto client = std::dynamic_pointer_cast<ClassicalFileTransferSerialization>(
      ParticipantOptionsClassicalFileTransfer(clientOptions, 3).GetSerialization());
  ASSERT_TRUE(client);
  EXPECT_EQ(client->GetMaxEntries(), 0u);
}

TEST(ClassicalFileTransferOperation, TakesOnlyTheTypesItNames) {
  Log log;
  TestOperation operation(1, log, "op", {205, 253});
  operation.ProcessCommand(Reply(201, 1));
  operation.ProcessCommand(Reply(205, 1));
  operation.ProcessCommand(Reply(253, 1));
  EXPECT_EQ(log, (Log{"op got 205", "op error"}));
}

TEST(ClassicalFileTransferOperationQueue, RunsOneAtATimeAndRoutesById) {
  QueueWorld world;
  EXPECT_EQ(world.queue.Enqueue(world.Make(10)), 1);
  EXPECT_EQ(world.queue.Enqueue(world.Make(20)), 0);
  EXPECT_EQ(world.log, (Log{"start 10", "started 10"}));
  world.log.clear();

  struct Case {
    const char* what;
    std::uint8_t type;
    std::uint32_t id;
    bool consumed;
    Log log;
  };
  const std::vector<Case> cases = {
      // A Reset without id goes to the front, which ignores it, and is the
      // instance's to handle.
      {"reset to the front", 233, 0, false, {}},
      // A never-enqueued id is not ours.
      {"unknown id", 201, 99, false, {}},
      {"type not taken", 205, 10, true, {}},
      // The front's reply finishes it: popped, the next starts.
      {"reply", 201, 10, true, {"10 got 201", "start 20", "finished 10", "started 20"}},
      // A reply for a dropped operation is consumed and does nothing.
      {"dropped id", 201, 10, true, {}},
      {"without id to the front", 253, 0, true, {"20 error", "finished 20"}},
      {"empty queue", 201, 0, false, {}},
  };
  for (const Case& c : cases) {
    world.log.clear();
    EXPECT_EQ(world.queue.ProcessCommand(Reply(c.type, c.id)), c.consumed) << c.what;
    EXPECT_EQ(world.log, c.log) << c.what;
  }
}

TEST(ClassicalFileTransferOperationQueue, StartFailuresAndDuplicateIds) {
  QueueWorld world;
  // A failed start leaves at once and the next one starts.
  world.queue.Enqueue(world.Make(1));
  world.queue.Enqueue(world.Make(2, {201}, 0));
  world.queue.Enqueue(world.Make(3, {201}, 1, true));
  world.queue.Enqueue(world.Make(4));
  world.queue.Enqueue(world.Make(4));  // the same id again
  world.log.clear();
  world.queue.ProcessCommand(Reply(201, 1));
  EXPECT_EQ(world.log, (Log{"1 got 201", "start 2", "start 3", "start 4", "finished 1", "started 2", "finished 2",
                            "started 3", "finished 3", "started 4"}));
  ASSERT_EQ(world.queue.Size(), 2u);
  const auto second = world.queue.Front();
  world.log.clear();
  // Replies with the id go to the first of the two.
  world.queue.ProcessCommand(Reply(201, 4));
  EXPECT_EQ(world.log, (Log{"4 got 201", "start 4", "finished 4", "started 4"}));
  world.log.clear();
  EXPECT_TRUE(world.queue.ProcessCommand(Reply(201, 4)));
  EXPECT_TRUE(world.log.empty());
  EXPECT_EQ(world.queue.Size(), 1u);
  EXPECT_NE(world.queue.Front(), second);
}

TEST(ClassicalFileTransferOperationQueue, AbortOfAQueuedOperationLeavesTheRunningOneAlone) {
  QueueWorld world;
  world.queue.Enqueue(world.Make(1, {201, 210}));       // a transfer that runs
  world.queue.Enqueue(world.Make(2, {213, 253, 254}));  // a delete that waits
  world.queue.Enqueue(world.Make(3));
  world.log.clear();
  // The partner aborts the waiting delete: it finishes where it waits.
  EXPECT_TRUE(world.queue.ProcessCommand(Reply(254, 2)));
  EXPECT_EQ(world.log, (Log{"2 got 254"}));
  EXPECT_EQ(world.queue.Size(), 3u);
  world.log.clear();
  // The transfer keeps running and takes its commands.
  EXPECT_TRUE(world.queue.ProcessCommand(Reply(210, 1)));
  EXPECT_EQ(world.log, (Log{"1 got 210"}));
  world.log.clear();
  // Once the transfer ends, the delete leaves without ever starting.
  world.queue.ProcessCommand(Reply(201, 1));
  EXPECT_EQ(world.log, (Log{"1 got 201", "start 3", "finished 1", "finished 2", "started 3"}));
}

TEST(ClassicalFileTransferOperationQueue, AbortAndClear) {
  QueueWorld world;
  world.queue.Enqueue(world.Make(1));
  world.queue.Enqueue(world.Make(2));
  world.queue.Enqueue(world.Make(3));
  world.log.clear();
  world.queue.AbortCurrentOperation();
  EXPECT_EQ(world.log, (Log{"abort 1", "start 2", "finished 1", "started 2"}));
  world.log.clear();
  world.queue.Clear();
  EXPECT_EQ(world.log, (Log{"abort 2"}));
  EXPECT_EQ(world.queue.Size(), 0u);
  // Their ids are known as dropped.
  EXPECT_TRUE(world.queue.ProcessCommand(Reply(201, 3)));
}

TEST(ClassicalFileTransferOperationQueue, KeepsOnlyTheLastDroppedIds) {
  QueueWorld world;
  const std::uint32_t total = ClassicalFileTransferOperationQueue::kDroppedIdsKept + 1;
  for (std::uint32_t id = 1; id <= total; ++id) {
    world.queue.Enqueue(world.Make(id));
    world.queue.ProcessCommand(Reply(201, id));
  }
  EXPECT_EQ(world.queue.Size(), 0u);
  // The oldest id is forgotten: its late reply is no longer ours.
  EXPECT_FALSE(world.queue.ProcessCommand(Reply(201, 1)));
  EXPECT_TRUE(world.queue.ProcessCommand(Reply(201, 2)));
  EXPECT_TRUE(world.queue.ProcessCommand(Reply(201, total)));
}

TEST(ClassicalFileTransferOperationQueue, SignalsFollowTheCallThatCausedThem) {
  QueueWorld world;
  // An operation whose start calls back into the queue: the signals still
  // come in order, after the start returned.
  class Reentrant : public TestOperation {
   public:
    Reentrant(Log& log, ClassicalFileTransferOperationQueue& queue) : TestOperation(7, log, "7"), queue_(queue) {}
    int StartOperation() override {
      TestOperation::StartOperation();
      SetFinished();
      queue_.ProcessCommand(Reply(205, 0));
      return kStarted;
    }

   private:
    ClassicalFileTransferOperationQueue& queue_;
  };
  world.queue.Enqueue(world.Make(6));
  world.queue.Enqueue(std::make_shared<Reentrant>(world.log, world.queue));
  world.queue.Enqueue(world.Make(8));
  world.log.clear();
  world.queue.ProcessCommand(Reply(201, 6));
  EXPECT_EQ(world.log, (Log{"6 got 201", "start 7", "start 8", "finished 6", "started 7", "finished 7", "started 8"}));
}

TEST(ClassicalFileTransferOperationQueue, OperationsAreCalledWithoutTheQueueHeldAndOneAtATime) {
  QueueWorld world;
  // While its start runs, another thread (a user's answer, say) routes a
  // reply to it and enqueues the next operation; the start waits until both
  // calls returned. Under a held queue they could not return: the start
  // would wait for them and they for it.
  class WaitsForAnotherThread : public TestOperation {
   public:
    WaitsForAnotherThread(Log& log, QueueWorld& world) : TestOperation(5, log, "5"), world_(world) {}
    int StartOperation() override {
      TestOperation::StartOperation();
      other = std::thread([this] {
        consumed = world_.queue.ProcessCommand(Reply(201, 5));
        world_.queue.Enqueue(std::make_shared<TestOperation>(9, otherLog, "9"));
        returned = true;
      });
      returnedWhileStarting = oxtest::Eventually([this] { return returned.load(); });
      // The reply waits for the start to end: never beside it.
      log_.push_back("start 5 returns");
      return kStarted;
    }
    std::thread other;
    std::atomic<bool> returned{false};
    bool returnedWhileStarting = false;
    bool consumed = false;
    Log otherLog;

   private:
    QueueWorld& world_;
  };
  const auto operation = std::make_shared<WaitsForAnotherThread>(world.log, world);
  world.queue.Enqueue(operation);
  // Joined only once the start has returned: under a held queue the other
  // thread could not go on before.
  operation->other.join();
  EXPECT_TRUE(operation->returnedWhileStarting);
  EXPECT_TRUE(operation->consumed);
  // The reply came after the start and finished it; the next one runs.
  EXPECT_EQ(world.log, (Log{"start 5", "start 5 returns", "5 got 201", "started 5", "finished 5", "started 9"}));
  EXPECT_EQ(operation->otherLog, (Log{"start 9"}));
  ASSERT_EQ(world.queue.Size(), 1u);
  EXPECT_EQ(world.queue.Front()->GetOperationId(), 9u);
}

}  // namespace
}  // namespace oxdatatransceiver
