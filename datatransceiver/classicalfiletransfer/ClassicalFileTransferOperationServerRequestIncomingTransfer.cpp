/*
 * Turns a partner's upload request into a receiving transfer once it is allowed. StartOperation
 * only puts the question, with the item names and the path; OnAllowed passes the answer to
 * FinishTransferRequest, along with the refusal to report and a function that builds the transfer.
 * No data moves in this operation itself.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationServerRequestIncomingTransfer.h"

#include <utility>

#include "datatransceiver/ITransferProtocol.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferIncomingServer.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationIncomingTransfer.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationQueue.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"

namespace oxdatatransceiver {

// The queue is held weakly, so a waiting request does not keep it alive; the protocol is shared
// and stays alive at least as long as this operation.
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
  // The closure gets its own copies, so the question can be put without touching this object's
  // members.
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
  // The transfer is built by a function, not beforehand, so nothing is created for it in this
  // method. The function reads root_, items_ and protocol_ through this, so it must not run after
  // the operation is gone.
  FinishTransferRequest(allowed, ClassicalFileTransferRefusedRequest::Upload, transferQueue_,
                        [this](const std::shared_ptr<ClassicalFileTransferOperationQueue>&) {
                          const auto& options = GetParticipantOptions();
                          // The empty string stands in the place of a path, and path_ serves only
                          // the question to the handler. The operation id and the partner's
                          // transfer id are carried over, so the transfer runs under the ids the
                          // request came with.
                          return ClassicalFileTransferOperationIncomingTransfer::Create(
                              options, root_, std::string(), items_,
                              std::make_shared<ClassicalFileTransferIncomingServer>(options, root_), protocol_,
                              GetOperationId(), transferId_);
                        });
}

}  // namespace oxdatatransceiver
