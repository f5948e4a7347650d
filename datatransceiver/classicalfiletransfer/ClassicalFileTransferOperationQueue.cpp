#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationQueue.h"

#include "core/commands/BCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperation.h"

namespace oxdatatransceiver {

ClassicalFileTransferOperationQueue::Call::Call(ClassicalFileTransferOperationQueue& queue)
    : queue_(queue), lock_(queue.mutex_) {
  ++queue_.depth_;
}

ClassicalFileTransferOperationQueue::Call::~Call() {
  Pending raise;
  if (--queue_.depth_ == 0) raise.swap(queue_.pending_);
  lock_.unlock();
  for (const auto& [event, operation] : raise) {
    if (event == Event::Started)
      queue_.operationStarted_(operation);
    else
      queue_.operationFinished_(operation);
  }
}

int ClassicalFileTransferOperationQueue::Enqueue(const std::shared_ptr<ClassicalFileTransferOperation>& operation) {
  Call call(*this);
  DropFinishedFront();
  if (!operation) return 0;
  const bool wasEmpty = operations_.empty();
  operations_.push_back(operation);
  byId_.emplace(operation->GetOperationId(), operation);
  return wasEmpty ? StartFront() : 0;
}

bool ClassicalFileTransferOperationQueue::ProcessCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command) return false;
  Call call(*this);
  DropFinishedFront();
  const auto [width, operationId] = command->GetParamUInt(ClassicalFileTransferParam::OperationId);
  if (width != 0 && operationId != 0) {
    const auto found = byId_.find(operationId);
    if (found == byId_.end()) return dropped_.count(operationId) != 0;
    if (const std::shared_ptr<ClassicalFileTransferOperation> operation = found->second.lock()) {
      operation->ProcessCommand(command);
      DropFinishedFront();
    }
    return true;
  }
  if (operations_.empty()) return false;
  const std::shared_ptr<ClassicalFileTransferOperation> front = operations_.front();
  front->ProcessCommand(command);
  DropFinishedFront();
  return command->GetCommandType() != ClassicalFileTransferCommandType::Reset;
}

void ClassicalFileTransferOperationQueue::AbortCurrentOperation() {
  Call call(*this);
  if (operations_.empty()) return;
  const std::shared_ptr<ClassicalFileTransferOperation> front = operations_.front();
  front->AbortOperation();
  // The abort may have popped it already (through a call back into the queue).
  if (!operations_.empty() && operations_.front() == front) PopFront();
}

void ClassicalFileTransferOperationQueue::Clear() {
  Call call(*this);
  if (!operations_.empty()) operations_.front()->AbortOperation();
  std::deque<std::shared_ptr<ClassicalFileTransferOperation>> dropped;
  dropped.swap(operations_);
  for (const auto& operation : dropped) Retire(operation);
}

std::size_t ClassicalFileTransferOperationQueue::Size() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return operations_.size();
}

std::shared_ptr<ClassicalFileTransferOperation> ClassicalFileTransferOperationQueue::Front() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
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
  if (!operations_.empty() && operations_.front()->IsFinished()) PopFront();
}

int ClassicalFileTransferOperationQueue::StartFront() {
  // The answer is that of the first operation started; the ones that end at
  // once leave in turn, without recursion.
  int first = 0;
  bool startedOne = false;
  while (!operations_.empty()) {
    const std::shared_ptr<ClassicalFileTransferOperation> front = operations_.front();
    // One that finished while it waited leaves without starting.
    if (!front->IsFinished()) {
      // Recorded first so that the signals keep their order when the start
      // calls back into the queue; raised only after the outermost call.
      pending_.emplace_back(Event::Started, front);
      const int result = front->StartOperation();
      if (!startedOne) first = result;
      startedOne = true;
      // A call back into the queue moved on already.
      if (operations_.empty() || operations_.front() != front) break;
      if (result == ClassicalFileTransferOperation::kStarted && !front->IsFinished()) break;
    }
    operations_.pop_front();
    Retire(front);
    pending_.emplace_back(Event::Finished, front);
  }
  return first;
}

void ClassicalFileTransferOperationQueue::PopFront() {
  if (operations_.empty()) return;
  const std::shared_ptr<ClassicalFileTransferOperation> front = operations_.front();
  operations_.pop_front();
  Retire(front);
  pending_.emplace_back(Event::Finished, front);
  StartFront();
}

void ClassicalFileTransferOperationQueue::Retire(const std::shared_ptr<ClassicalFileTransferOperation>& operation) {
  const std::uint32_t id = operation->GetOperationId();
  const auto found = byId_.find(id);
  // A later operation with the same id was never reachable by it.
  if (found == byId_.end() || found->second.lock() != operation) return;
  byId_.erase(found);
  droppedOrder_.push_back(id);
  dropped_.insert(id);
  if (droppedOrder_.size() > kDroppedIdsKept) {
    dropped_.erase(dropped_.find(droppedOrder_.front()));
    droppedOrder_.pop_front();
  }
}

}  // namespace oxdatatransceiver
