/*
 * Runs queued operations one after another. The public calls record what is to be done in
 * operations_, byId_ and work_ under mutex_, then try to claim working_; the caller that gets it
 * loops in WorkList, where Run makes one operation call at a time with the mutex released and
 * settles the queue afterwards. Popping an operation puts a Finished event into pending_ and the
 * next start back into work_, so a single call can carry the queue through several operations
 * before it returns. The private helpers expect the mutex to be held on entry.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationQueue.h"

#include <algorithm>

#include "core/commands/BCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperation.h"

namespace oxdatatransceiver {

// Whether the queue is empty is asked after a finished front has left. With a finished A queued,
// Enqueue(B) pops A, finds the queue empty and schedules B's start, and the signals come as
// finished A, started B. Behind an unfinished front B is only stored, and ScheduleFront starts it
// later.
int ClassicalFileTransferOperationQueue::Enqueue(const std::shared_ptr<ClassicalFileTransferOperation>& operation) {
  std::unique_lock<std::mutex> lock(mutex_);
  DropFinishedFront();
  int result = 0;
  if (operation) {
    const bool wasEmpty = operations_.empty();
    operations_.push_back(operation);
    // emplace keeps an existing entry: while an earlier operation with the same id is queued,
    // commands naming that id go to the earlier one.
    byId_.emplace(operation->GetOperationId(), operation);
    // The start's result is this call's answer only when this thread makes
    // the start; one worked by another thread answers 0.
    if (wasEmpty) work_.push_back(Work{Work::Kind::Start, operation, nullptr, working_ ? nullptr : &result});
  }
  if (TakeWork()) WorkList(lock);
  return result;
}

// The answer is settled here, before the operation sees the command, so true does not say that the
// operation acted on it.
bool ClassicalFileTransferOperationQueue::ProcessCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  DropFinishedFront();
  bool consumed = false;
  const auto [width, operationId] = command->GetParamUInt(ClassicalFileTransferParam::OperationId);
  // An id of 0 counts as no id and leads to the front.
  if (width != 0 && operationId != 0) {
    const auto found = byId_.find(operationId);
    if (found == byId_.end()) {
      consumed = dropped_.count(operationId) != 0;
    } else {
      consumed = true;
      if (Operation operation = found->second.lock())
        work_.push_back(Work{Work::Kind::Deliver, std::move(operation), command});
    }
  } else if (!operations_.empty()) {
    work_.push_back(Work{Work::Kind::Deliver, operations_.front(), command});
    consumed = command->GetCommandType() != ClassicalFileTransferCommandType::Reset;
  }
  if (TakeWork()) WorkList(lock);
  return consumed;
}

void ClassicalFileTransferOperationQueue::AbortCurrentOperation() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Two calls made before the list is worked name the same front: Run pops it for the first, finds
  // another front for the second and pops nothing more.
  if (!operations_.empty()) work_.push_back(Work{Work::Kind::Abort, operations_.front(), nullptr});
  if (TakeWork()) WorkList(lock);
}

void ClassicalFileTransferOperationQueue::Clear() {
  std::unique_lock<std::mutex> lock(mutex_);
  std::deque<Operation> dropped;
  dropped.swap(operations_);
  for (const Operation& operation : dropped) Retire(operation);
  // What was decided for the dropped ones and not yet made is not made.
  const auto droppedOne = [&dropped](const Work& work) {
    return std::find(dropped.begin(), dropped.end(), work.operation) != dropped.end();
  };
  work_.erase(std::remove_if(work_.begin(), work_.end(), droppedOne), work_.end());
  // Added after the purge above, which would otherwise remove it as work of a dropped operation.
  // Only the front needs the abort, because the queue starts nothing behind it.
  if (!dropped.empty()) work_.push_back(Work{Work::Kind::AbortDropped, dropped.front(), nullptr});
  if (TakeWork()) WorkList(lock);
}

void ClassicalFileTransferOperationQueue::MoveOn() {
  std::unique_lock<std::mutex> lock(mutex_);
  DropFinishedFront();
  if (TakeWork()) WorkList(lock);
}

std::size_t ClassicalFileTransferOperationQueue::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return operations_.size();
}

std::shared_ptr<ClassicalFileTransferOperation> ClassicalFileTransferOperationQueue::Front() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return operations_.empty() ? nullptr : operations_.front();
}

boost::signals2::connection ClassicalFileTransferOperationQueue::ConnectOperationStarted(
    const OperationSignal::slot_type& slot) {
  return operationStarted_.connect(slot);
}

boost::signals2::connection ClassicalFileTransferOperationQueue::ConnectOperationFinished(
    const OperationSignal::slot_type& slot) {
  return operationFinished_.connect(slot);
}

void ClassicalFileTransferOperationQueue::DropFinishedFront() {
  // One check is enough: PopFront goes on to ScheduleFront, which removes the finished ones that
  // follow.
  if (!operations_.empty() && operations_.front()->IsFinished()) PopFront();
}

void ClassicalFileTransferOperationQueue::PopFront() {
  if (operations_.empty()) return;
  const Operation front = operations_.front();
  operations_.pop_front();
  Retire(front);
  pending_.emplace_back(Event::Finished, front);
  ScheduleFront();
}

void ClassicalFileTransferOperationQueue::ScheduleFront() {
  // One that finished while it waited leaves without starting.
  while (!operations_.empty() && operations_.front()->IsFinished()) {
    const Operation front = operations_.front();
    operations_.pop_front();
    Retire(front);
    pending_.emplace_back(Event::Finished, front);
  }
  if (!operations_.empty()) work_.push_back(Work{Work::Kind::Start, operations_.front(), nullptr});
}

void ClassicalFileTransferOperationQueue::Retire(const Operation& operation) {
  const std::uint32_t id = operation->GetOperationId();
  const auto found = byId_.find(id);
  // A later operation with the same id was never reachable by it.
  if (found == byId_.end() || found->second.lock() != operation) return;
  byId_.erase(found);
  droppedOrder_.push_back(id);
  dropped_.insert(id);
  if (droppedOrder_.size() > kDroppedIdsKept) {
    // Erases one copy through the iterator, since an id dropped twice is held twice: when the
    // older 7 is pushed out, the newer 7 still counts. Erasing by value would forget both.
    dropped_.erase(dropped_.find(droppedOrder_.front()));
    droppedOrder_.pop_front();
  }
}

bool ClassicalFileTransferOperationQueue::TakeWork() {
  if (working_) return false;
  working_ = true;
  return true;
}

void ClassicalFileTransferOperationQueue::WorkList(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    if (!work_.empty()) {
      Work work = std::move(work_.front());
      work_.pop_front();
      Run(work, lock);
      continue;
    }
    if (!pending_.empty()) {
      Pending raise;
      // Swapped out so that a slot calling back into the queue can add events without disturbing
      // the loop below; they are raised on a later round.
      raise.swap(pending_);
      lock.unlock();
      try {
        for (const auto& [event, operation] : raise) {
          if (event == Event::Started)
            operationStarted_(operation);
          else
            operationFinished_(operation);
        }
      } catch (...) {
        lock.lock();
        // Given back before the exception leaves, or TakeWork would refuse every later caller and
        // the queue would stand still.
        working_ = false;
        throw;
      }
      lock.lock();
      continue;
    }
    // Cleared under the same hold of the mutex that found both lists empty, so work added by
    // another thread is either seen by this loop or claimed by that thread.
    working_ = false;
    lock.unlock();
    return;
  }
}

void ClassicalFileTransferOperationQueue::Run(Work& work, std::unique_lock<std::mutex>& lock) {
  // `work` was moved out of the list, so it keeps the operation alive through the unlocked call
  // even when Clear drops it meanwhile.
  const Operation& operation = work.operation;
  int result = 0;
  switch (work.kind) {
    case Work::Kind::Start:
      // Popped or replaced since the start was decided.
      if (operations_.empty() || operations_.front() != operation) return;
      if (operation->IsFinished()) {
        PopFront();
        return;
      }
      // Recorded before the call so that the signals keep their order when
      // the start calls back into the queue.
      pending_.emplace_back(Event::Started, operation);
      break;
    case Work::Kind::Deliver:
    case Work::Kind::Abort:
    case Work::Kind::AbortDropped:
      break;
  }
  lock.unlock();
  try {
    switch (work.kind) {
      case Work::Kind::Start:
        result = operation->StartOperation();
        break;
      case Work::Kind::Deliver:
        operation->ProcessCommand(work.command);
        break;
      case Work::Kind::Abort:
      case Work::Kind::AbortDropped:
        operation->AbortOperation();
        break;
    }
  } catch (...) {
    lock.lock();
    working_ = false;
    throw;
  }
  lock.lock();
  switch (work.kind) {
    case Work::Kind::Start:
      if (work.result) *work.result = result;
      // A start that failed ends the operation at once.
      if (result != ClassicalFileTransferOperation::kStarted) {
        // Compared again because the queue may have changed during the unlocked call, for instance
        // through Clear; popping blindly could remove another operation.
        if (!operations_.empty() && operations_.front() == operation) PopFront();
        return;
      }
      break;
    case Work::Kind::Abort:
      if (!operations_.empty() && operations_.front() == operation) {
        PopFront();
        return;
      }
      break;
    case Work::Kind::Deliver:
    case Work::Kind::AbortDropped:
      break;
  }
  // Catches an operation that finished inside the call, such as a start that did all its work at
  // once or a delivered command that ended the front.
  DropFinishedFront();
}

}  // namespace oxdatatransceiver
