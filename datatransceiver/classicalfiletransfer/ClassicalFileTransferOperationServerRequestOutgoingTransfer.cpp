/*
 * Turns a partner's download request into a sending transfer once it is allowed. StartOperation
 * checks the folder, sifts the item names and asks about those that remain; OnAllowed then has
 * FinishTransferRequest build the transfer from the same folder and names. A bad folder or an
 * empty selection ends the operation before any question is put.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationServerRequestOutgoingTransfer.h"

#include <optional>
#include <utility>

#include "core/runtime/Logging.h"
#include "datatransceiver/ITransferProtocol.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationOutgoingTransfer.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationQueue.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOutgoingServer.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"
#include "datatransceiver/files/FileHelpers.h"

namespace oxdatatransceiver {

ClassicalFileTransferOperationServerRequestOutgoingTransfer::ClassicalFileTransferOperationServerRequestOutgoingTransfer(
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

// Fills fullPath_ and admitted_, which OnAllowed reads later, so it has to come first. It must run
// only once per object: admitted_ is appended to and not cleared, and a second run would list each
// name twice.
int ClassicalFileTransferOperationServerRequestOutgoingTransfer::StartOperation() {
  fullPath_ = root_.Join(path_);
  const std::optional<std::string> resolved = root_.Resolve(fullPath_);
  if (!resolved) ClassicalFileTransferPathResolver::LogRefused();
  // The order of the tests matters: resolved is dereferenced only after it is known to hold a
  // path. A result of IsDirectory other than 1 also ends the request.
  if (fullPath_.empty() || !resolved || IsDirectory(*resolved) != 1) {
    SetFinished();
    if (const auto handler = GetStatusHandler()) handler->OnOutgoingTransferPathInvalid(fullPath_);
    // Returns 0 when even the error could not be sent, and kStarted when it was.
    return SendError(ClassicalFileTransferErrorType::NotADirectory, ClassicalFileTransferErrorCode::PathNotFound, {})
               ? kStarted
               : 0;
  }
  // Every name stays in the folder, with its links followed: the walk and
  // the source are confined as well, but a refused name is not walked at all.
  bool refused = false;
  // One bad name does not fail the request: of three names with one refused, the other two are
  // still offered. The flag gathers the refusals, so they are logged once, however many there are.
  for (const std::string& item : items_) {
    const std::string entry = AppendPath(fullPath_, item);
    if (!item.empty() && root_.AllowsEntry(entry) && root_.Resolve(entry))
      admitted_.push_back(item);
    else
      refused = true;
  }
  if (refused) ClassicalFileTransferPathResolver::LogRefused();
  // Also catches a request that named no items: the loop does not run, nothing is logged as
  // refused, and the partner gets the same NoFiles error.
  if (admitted_.empty()) {
    SetFinished();
    oxhelper::LogText(kNoFilesLine, 300);
    return SendError(ClassicalFileTransferErrorType::NoItems, ClassicalFileTransferErrorCode::NoFiles, {}) ? kStarted
                                                                                                           : 0;
  }
  // The handler is asked about the admitted names only, so what it approves is what the transfer
  // is later built from.
  const std::vector<std::string> items = admitted_;
  const std::string full = fullPath_;
  IsOperationAllowed(
      [items, full](const std::shared_ptr<IClassicalFileTransferStatusHandlerServer>& handler,
                    ClassicalFileTransferServerAnswer answer) {
        handler->QueryOutgoingTransfer(items, full, std::move(answer));
      },
      BindResult(&ClassicalFileTransferOperationServerRequestOutgoingTransfer::OnAllowed));
  return kStarted;
}

void ClassicalFileTransferOperationServerRequestOutgoingTransfer::OnAllowed(bool allowed) {
  FinishTransferRequest(allowed, ClassicalFileTransferRefusedRequest::Download, transferQueue_,
                        [this](const std::shared_ptr<ClassicalFileTransferOperationQueue>& queue) {
                          const auto& options = GetParticipantOptions();
                          // The transfer gets the joined folder, the root both as text and as
                          // GetRoot() returns it, and the request's own operation and transfer
                          // ids.
                          const auto transfer = ClassicalFileTransferOperationOutgoingTransfer::Create(
                              options, fullPath_, root_.GetRootText(), std::string(), admitted_,
                              std::make_shared<ClassicalFileTransferOutgoingServer>(options, root_), protocol_,
                              GetOperationId(), transferId_, root_.GetRoot());
                          // The queue is handed over before the transfer is returned, so the
                          // transfer already has it when FinishTransferRequest receives it.
                          transfer->SetQueue(queue);
                          return transfer;
                        });
}

}  // namespace oxdatatransceiver
