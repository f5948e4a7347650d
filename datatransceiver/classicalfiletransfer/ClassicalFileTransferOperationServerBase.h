#pragma once
// The base of the serving side's operations: a request's operation answers
// with the requester's operation id, asks whether it may run
// (IsOperationAllowed: the partner's allowed-operations record, and the
// device user when the record asks each time), and replies with a refusal
// or an error. Server operations take no commands unless they say so, and
// their abort does nothing.
//
// An operation that finishes after its start returned (after the user's
// answer, at the end of a delete) tells its queue to move on, through the
// commands service, after its last reply went out.
//
// Threads: the start runs on the queue's worker; a query's answer on the
// thread the status handler answers from. No lock is held across a query.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperation.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferStatusHandlerServer.h"

namespace oxdatatransceiver {

class ClassicalFileTransferOperationQueue;

class ClassicalFileTransferOperationServerBase
    : public ClassicalFileTransferOperation,
      public std::enable_shared_from_this<ClassicalFileTransferOperationServerBase> {
 public:
  // Fills the status handler's matching query with the operation's data.
  using Query = std::function<void(const std::shared_ptr<IClassicalFileTransferStatusHandlerServer>& handler,
                                   ClassicalFileTransferServerAnswer answer)>;
  using Result = std::function<void(bool allowed)>;

  ClassicalFileTransferOperationServerBase(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options,
                                           std::uint32_t operationId);

  int AbortOperation() override { return 1; }
  CommandTypes GetHandledCommandTypes() const override { return {}; }
  void HandleCommand(const std::shared_ptr<oxhelper::BCommand>&) override {}
  void HandleErrorCommand(const std::shared_ptr<oxhelper::BCommand>&) override {}

  // Calls `result` once: false for a disabled record (and nothing more);
  // in mode 4 the status handler's answer (refused without a handler);
  // otherwise whether the record runs requests without asking. An answer
  // given twice counts once.
  void IsOperationAllowed(const Query& query, const Result& result);
  // Error type 2 with the refused request in parameter 7.
  bool SendRefusal(std::int32_t refusedRequest);
  // Error with the type, the code and, when not empty, the path (38, 25).
  bool SendError(std::int32_t errorType, std::int32_t errorCode, const std::string& path);

  // The queue that runs the operation, told to move on when the operation
  // finishes later than its start.
  void SetQueue(std::weak_ptr<ClassicalFileTransferOperationQueue> queue) { queue_ = std::move(queue); }

 protected:
  std::shared_ptr<IClassicalFileTransferStatusHandlerServer> GetStatusHandler() const;
  // After the last reply of an operation that finished after its start.
  void MoveQueueOn() const;
  // Makes a transfer for the queue it will run in.
  using TransferMaker = std::function<std::shared_ptr<ClassicalFileTransferOperation>(
      const std::shared_ptr<ClassicalFileTransferOperationQueue>& queue)>;
  // A transfer request's end once its permission is decided: finished;
  // refused (or the queue gone): Error 2 {7: `refusedRequest`}; allowed: the
  // transfer `make` makes is enqueued on the commands service's worker,
  // behind the partner's commands already queued, also when the user
  // answered (at once without a service).
  void FinishTransferRequest(bool allowed, std::int32_t refusedRequest,
                             const std::weak_ptr<ClassicalFileTransferOperationQueue>& transferQueue,
                             const TransferMaker& make);
  // `method` of the operation, held weakly: an answer after the operation
  // has gone is dropped.
  template <class Self>
  Result BindResult(void (Self::*method)(bool)) {
    std::weak_ptr<ClassicalFileTransferOperationServerBase> weak = weak_from_this();
    return [weak, method](bool allowed) {
      if (auto self = weak.lock()) (static_cast<Self&>(*self).*method)(allowed);
    };
  }

 private:
  std::weak_ptr<ClassicalFileTransferOperationQueue> queue_;
};

}  // namespace oxdatatransceiver
