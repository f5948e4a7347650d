#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationServerRequestIncomingTransfer.h"

#include <utility>

#include "datatransceiver/DataTransceiverCommandsService.h"
#include "datatransceiver/ITransferProtocol.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferIncomingServer.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationIncomingTransfer.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationQueue.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"

namespace oxdatatransceiver {

ClassicalFileTransferOperationServerRequestIncomingTransfer::ClassicalFileTransferOperationServerRequestIncomingTransfer(
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, std::uint32_t operationId,
    ClassicalFileTransferPathResolver root, std::string path, std::vector<std::string> items,
    std::uint32_t transferId, std::weak_ptr<ClassicalFileTransferOperationQueue> queue,
    std::shared_ptr<ITransferProtocol> protocol)
    : ClassicalFileTransferOperationServerBase(std::move(options), operationId),
      root_(std::move(root)),
      path_(std::move(path)),
      items_(std::move(items)),
      transferId_(transferId),
      transferQueue_(std::move(queue)),
      protocol_(std::move(protocol)) {}

int ClassicalFileTransferOperationServerRequestIncomingTransfer::StartOperation() {
  const std::vector<std::string> items = items_;
  const std::string path = path_;
  IsOperationAllowed(
      [items, path](const std::shared_ptr<IClassicalFileTransferStatusHandlerServer>& handler,
                    ClassicalFileTransferServerAnswer answer) {
        handler->QueryIncomingTransfer(items, path, std::move(answer));
      },
      BindResult(&ClassicalFileTransferOperationServerRequestIncomingTransfer::OnAllowed));
  return kStarted;
}

void ClassicalFileTransferOperationServerRequestIncomingTransfer::OnAllowed(bool allowed) {
  SetFinished();
  const std::shared_ptr<ClassicalFileTransferOperationQueue> queue = transferQueue_.lock();
  if (!allowed || !queue) {
    SendRefusal(ClassicalFileTransferRefusedRequest::Upload);
    MoveQueueOn();
    return;
  }
  const auto& options = GetParticipantOptions();
  const auto transferObject = std::make_shared<ClassicalFileTransferIncomingServer>(options);
  const std::shared_ptr<ClassicalFileTransferOperation> transfer = ClassicalFileTransferOperationIncomingTransfer::Create(
      options, root_, std::string(), items_, transferObject, protocol_, GetOperationId(), transferId_);
  // The transfer starts on the commands service's worker, behind the
  // partner's commands already queued, also when the user answered.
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
