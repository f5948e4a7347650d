/*
 * Gives serving operations their permission check, their error replies and the ways they hand
 * control back to a queue. A derived start passes a query and a bound result to
 * IsOperationAllowed; the result may arrive before that call returns or later on another thread,
 * and it leads to a reply and then to MoveQueueOn or FinishTransferRequest. Both of these post to
 * the commands service when there is one and act on the calling thread otherwise. Queues are held
 * weakly in posted work, so it does nothing once the queue has gone.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationServerBase.h"

#include <atomic>
#include <utility>

#include "datatransceiver/DataTransceiverCommandsService.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationQueue.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferServerAllowedOperations.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"

namespace oxdatatransceiver {

ClassicalFileTransferOperationServerBase::ClassicalFileTransferOperationServerBase(
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, std::uint32_t operationId)
    : ClassicalFileTransferOperation(operationId, std::move(options)) {}

// Only the ask-each mode with both a handler and a query waits for an answer; without either it
// falls to the last line, which yields false for that mode. While the query stays unanswered,
// `result` is not called.
void ClassicalFileTransferOperationServerBase::IsOperationAllowed(const Query& query, const Result& result) {
  if (!result) return;
  const auto& options = GetParticipantOptions();
  const std::shared_ptr<ClassicalFileTransferServerAllowedOperations> record =
      options ? options->GetAllowedOperations() : nullptr;
  // A disabled record refuses, and that is the whole answer.
  if (!record || !record->IsEnabled()) {
    result(false);
    return;
  }
  const std::shared_ptr<IClassicalFileTransferStatusHandlerServer> handler = GetStatusHandler();
  if (record->GetAccessMode() == ClassicalFileTransferServerAllowedOperations::kAccessAskEach && handler && query) {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    query(handler, [record, result, answered](ClassicalFileTransferServerQueryResponse response) {
      // The exchange lets just the first answer through, even when two threads answer together.
      // After response 1, a late response 2 neither calls `result` again nor changes the record.
      if (answered->exchange(true)) return;
      if (response == 2) record->AllowWithoutAsking();
      result(response == 1 || response == 2);
    });
    return;
  }
  result(record->GetAccessMode() == ClassicalFileTransferServerAllowedOperations::kAccessWithoutAsking);
}

bool ClassicalFileTransferOperationServerBase::SendRefusal(std::int32_t refusedRequest) {
  const auto error = CreateCommand<OXCmdClassicalFileTransferError>();
  error->AddParamInt(ClassicalFileTransferParam::ErrorType, ClassicalFileTransferErrorType::Refused);
  error->AddParamInt(ClassicalFileTransferParam::RefusedRequest, refusedRequest);
  return SendCommand(*error);
}

bool ClassicalFileTransferOperationServerBase::SendError(std::int32_t errorType, std::int32_t errorCode,
                                                       const std::string& path) {
  const auto error = CreateCommand<OXCmdClassicalFileTransferError>();
  error->AddParamInt(ClassicalFileTransferParam::ErrorType, errorType);
  error->AddParamInt(ClassicalFileTransferParam::Result, errorCode);
  if (!path.empty()) AddClassicalFileTransferPath(*error, ClassicalFileTransferPath::Target, path);
  return SendCommand(*error);
}

std::shared_ptr<IClassicalFileTransferStatusHandlerServer> ClassicalFileTransferOperationServerBase::GetStatusHandler()
    const {
  const auto& options = GetParticipantOptions();
  return options ? options->GetServerStatusHandler() : nullptr;
}

// May run inside the operation's own start, when permission was decided at once: the queue has
// released its mutex for that call, so a direct MoveOn only adds work and returns.
void ClassicalFileTransferOperationServerBase::MoveQueueOn() const {
  const std::weak_ptr<ClassicalFileTransferOperationQueue> weak = queue_;
  const auto& options = GetParticipantOptions();
  const std::shared_ptr<DataTransceiverCommandsService> service = options ? options->GetCommandsService() : nullptr;
  if (service) {
    // Behind the partner's commands already queued, on the classical worker.
    service->Post([weak]() {
      if (auto queue = weak.lock()) queue->MoveOn();
    });
    return;
  }
  if (auto queue = weak.lock()) queue->MoveOn();
}

void ClassicalFileTransferOperationServerBase::FinishTransferRequest(
    bool allowed, std::int32_t refusedRequest, const std::weak_ptr<ClassicalFileTransferOperationQueue>& transferQueue,
    const TransferMaker& make) {
  // Finished before anything is enqueued, because Enqueue drops a finished front: when the request
  // heads the same queue, it makes room for the transfer without a MoveQueueOn.
  SetFinished();
  const std::shared_ptr<ClassicalFileTransferOperationQueue> queue = transferQueue.lock();
  const std::shared_ptr<ClassicalFileTransferOperation> transfer = allowed && queue && make ? make(queue) : nullptr;
  if (!transfer) {
    // Sent before the queue moves on, so the refusal precedes the replies of the next operation. A
    // maker that returns null ends here too.
    SendRefusal(refusedRequest);
    MoveQueueOn();
    return;
  }
  const auto& options = GetParticipantOptions();
  const std::shared_ptr<DataTransceiverCommandsService> service = options ? options->GetCommandsService() : nullptr;
  if (!service) {
    queue->Enqueue(transfer);
    return;
  }
  const std::weak_ptr<ClassicalFileTransferOperationQueue> weak = queue;
  service->Post([weak, transfer] {
    if (const auto target = weak.lock()) target->Enqueue(transfer);
  });
}

}  // namespace oxdatatransceiver
