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
// Threads: every operation takes the queue's recursive mutex; the
// operations are called under it and may call the queue again. The started
// and finished signals are collected during a call and raised in order once
// the outermost call has released the mutex: "started" follows the
// operation's StartOperation.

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

  // The result of starting it when the queue was empty, else 0 (also for an
  // empty pointer).
  int Enqueue(const std::shared_ptr<ClassicalFileTransferOperation>& operation);
  // True when the command was consumed; a Reset (233) without operation id
  // is offered to the front and never consumed.
  bool ProcessCommand(const std::shared_ptr<oxhelper::BCommand>& command);
  // Aborts and pops the front; the next one starts.
  void AbortCurrentOperation();
  // Aborts the front and drops every operation, without signals.
  void Clear();

  std::size_t Size() const;
  std::shared_ptr<ClassicalFileTransferOperation> Front() const;

  boost::signals2::connection ConnectOperationStarted(const OperationSignal::slot_type& slot);
  boost::signals2::connection ConnectOperationFinished(const OperationSignal::slot_type& slot);

 private:
  enum class Event { Started, Finished };
  using Pending = std::vector<std::pair<Event, std::shared_ptr<ClassicalFileTransferOperation>>>;

  // Holds the mutex for one call and raises the collected signals after the
  // outermost call released it.
  class Call {
   public:
    explicit Call(ClassicalFileTransferOperationQueue& queue);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    ClassicalFileTransferOperationQueue& queue_;
    std::unique_lock<std::recursive_mutex> lock_;
  };

  // Under the mutex.
  void DropFinishedFront();
  int StartFront();
  void PopFront();
  void Retire(const std::shared_ptr<ClassicalFileTransferOperation>& operation);

  mutable std::recursive_mutex mutex_;
  std::deque<std::shared_ptr<ClassicalFileTransferOperation>> operations_;
  std::map<std::uint32_t, std::weak_ptr<ClassicalFileTransferOperation>> byId_;
  std::deque<std::uint32_t> droppedOrder_;
  std::multiset<std::uint32_t> dropped_;
  int depth_ = 0;
  Pending pending_;
  OperationSignal operationStarted_;
  OperationSignal operationFinished_;
};

}  // namespace oxdatatransceiver
