#pragma once
// The operations of one classical file-transfer instance, run one at a
// time: the front runs; a routed command that names an operation's id
// (parameter 36) goes to that operation, one without id to the front; a
// finished front is popped and the next one started.
//
// Only a finished front is popped. An operation that finishes while it
// waits behind the front (a partner's Abort naming it) stays queued until
// it reaches the front, and is then popped without being started.
//
// Ids: the queue knows the ids of its operations and the last 1,024 ids it
// dropped; a command naming a dropped id is consumed and has no effect, one
// naming an id it does not know is not consumed.
//
// Threads: the queue's state is guarded by one plain mutex, and no
// operation is called and no signal raised while it is held. A call decides
// under the mutex what the operations are to be told (start, a command,
// abort) and appends it to the queue's work list; the thread that finds
// nobody working the list works it, calling each operation with the mutex
// released, and settles the queue after each call. The operations are so
// called one at a time and in order, never beside one another; a call made
// from inside an operation, or from another thread while the list is being
// worked, only adds to the list and returns (its work is done before the
// worker returns). The started and finished signals are collected and raised
// in order once the list is empty: "started" follows the operation's
// StartOperation.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

namespace oxhelper {
class BCommand;
}

namespace oxdatatransceiver {

class ClassicalFileTransferOperation;

class ClassicalFileTransferOperationQueue {
 public:
  using OperationSignal = boost::signals2::signal<void(const std::shared_ptr<ClassicalFileTransferOperation>&)>;

  static constexpr std::size_t kDroppedIdsKept = 1024;

  ClassicalFileTransferOperationQueue() = default;
  ClassicalFileTransferOperationQueue(const ClassicalFileTransferOperationQueue&) = delete;
  ClassicalFileTransferOperationQueue& operator=(const ClassicalFileTransferOperationQueue&) = delete;

  // The result of starting it when the queue was empty and this call ran
  // the start, else 0 (also for an empty pointer).
  int Enqueue(const std::shared_ptr<ClassicalFileTransferOperation>& operation);
  // True when the command was consumed; a Reset (233) without operation id
  // is offered to the front and never consumed.
  bool ProcessCommand(const std::shared_ptr<oxhelper::BCommand>& command);
  // Aborts and pops the front; the next one starts.
  void AbortCurrentOperation();
  // Aborts the front and drops every operation, without signals.
  void Clear();
  // Pops a front that finished since the queue was last touched (after a
  // user's answer, at the end of a delete) and starts the next one.
  void MoveOn();

  std::size_t Size() const;
  std::shared_ptr<ClassicalFileTransferOperation> Front() const;

  boost::signals2::connection ConnectOperationStarted(const OperationSignal::slot_type& slot);
  boost::signals2::connection ConnectOperationFinished(const OperationSignal::slot_type& slot);

 private:
  enum class Event { Started, Finished };
  using Pending = std::vector<std::pair<Event, std::shared_ptr<ClassicalFileTransferOperation>>>;
  using Operation = std::shared_ptr<ClassicalFileTransferOperation>;

  // One call of an operation, decided under the mutex and made without it.
  struct Work {
    // Abort pops the operation when it is still the front; AbortDropped is
    // the abort of one that Clear dropped already.
    enum class Kind { Start, Deliver, Abort, AbortDropped } kind;
    Operation operation;
    std::shared_ptr<oxhelper::BCommand> command;
    // Start: where the result goes when the thread that decided it works
    // the list itself.
    int* result = nullptr;
  };

  // Under the mutex.
  void DropFinishedFront();
  void PopFront();
  // Schedules the start of the new front, popping those that finished
  // while they waited.
  void ScheduleFront();
  void Retire(const Operation& operation);
  // Whether the calling thread is to work the list (nobody works it yet);
  // marks it worked.
  bool TakeWork();

  // Works the list until it and the collected signals are empty; called
  // with the mutex held by `lock`, returns with it released.
  void WorkList(std::unique_lock<std::mutex>& lock);
  void Run(Work& work, std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::deque<Operation> operations_;
  std::map<std::uint32_t, std::weak_ptr<ClassicalFileTransferOperation>> byId_;
  std::deque<std::uint32_t> droppedOrder_;
  std::multiset<std::uint32_t> dropped_;
  std::deque<Work> work_;
  bool working_ = false;
  Pending pending_;
  OperationSignal operationStarted_;
  OperationSignal operationFinished_;
};

}  // namespace oxdatatransceiver
