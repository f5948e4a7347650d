/*
 * Carries the engine's reports about one transfer to the status handler of its own side and
 * reports the end of the operation there. StartOperation puts a subscriber into the participant
 * options; a report then passes OnStatus, which drops those of other transfers, and
 * HandleStatusChange, which turns it into handler calls. SetFinished takes the subscription back.
 * The participant options are shared with other transfers and hold one engine subscriber at a
 * time, so a later start replaces an earlier one.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationTransferBase.h"

#include <utility>

#include "datatransceiver/FileTransferProgress.h"
#include "datatransceiver/FileTransferStatusHandler.h"
#include "datatransceiver/ITransferProtocol.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferBase.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferSerialization.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferStatusHandlerServer.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"
#include "datatransceiver/files/FileGroup.h"

namespace oxdatatransceiver {

// The transfer id is settled here, before a report can arrive, because OnStatus filters by it: 7
// stays 7, while 0 becomes the result of RandomId().
ClassicalFileTransferOperationTransferBase::ClassicalFileTransferOperationTransferBase(
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, std::string sourceDirectory,
    std::string targetDirectory, std::vector<std::string> names,
    std::shared_ptr<ClassicalFileTransferBase> transferObject, std::shared_ptr<ITransferProtocol> protocol,
    std::shared_ptr<FileGroup> fileGroup, std::uint32_t operationId, std::uint32_t transferId)
    : ClassicalFileTransferOperation(operationId, std::move(options)),
      sourceDirectory_(std::move(sourceDirectory)),
      targetDirectory_(std::move(targetDirectory)),
      names_(std::move(names)),
      transferObject_(std::move(transferObject)),
      protocol_(std::move(protocol)),
      transferId_(transferId != 0 ? transferId : RandomId()),
      fileGroup_(std::move(fileGroup)),
      statusSubscriber_(FileTransferStatusHandler::Create()) {
  // The transfer object may be null; GetTransferKind then answers -1.
  if (transferObject_) transferObject_->SetOperationId(GetOperationId());
}

ClassicalFileTransferOperationTransferBase::~ClassicalFileTransferOperationTransferBase() = default;

int ClassicalFileTransferOperationTransferBase::StartOperation() {
  // Throws bad_weak_ptr for an operation not owned by a shared pointer.
  const std::weak_ptr<ClassicalFileTransferOperationTransferBase> weak = shared_from_this();
  // The slot must hold the operation weakly: the operation owns the subscriber and the subscriber
  // owns the slot, so a strong capture would close a cycle and keep the operation alive until the
  // disconnect.
  statusConnection_ = statusSubscriber_->ConnectStatusSlot(
      [weak](TransferStatusEvent type, const std::shared_ptr<FileTransferProgress>& progress,
             const oxhelper::ParticipantIdentifier&) {
        // The locked pointer keeps the operation alive while the report is handled; a report that
        // comes after its destruction is dropped.
        if (const auto self = weak.lock()) self->OnStatus(type, progress);
      });
  // Published after the slot is connected, so that the first report already finds it.
  if (const auto& options = GetParticipantOptions()) options->SetFileTransferStatusHandler(statusSubscriber_);
  return kStarted;
}

void ClassicalFileTransferOperationTransferBase::OnStatus(TransferStatusEvent type,
                                                          const std::shared_ptr<FileTransferProgress>& progress) {
  // Another transfer's report (the participant has one subscriber at a time).
  if (progress && progress->GetTransferId() != transferId_) return;
  // A report without progress names no transfer, so it passes the filter above and arrives here
  // with a null progress.
  HandleStatusChange(type, progress, 0);
}

void ClassicalFileTransferOperationTransferBase::HandleStatusChange(
    TransferStatusEvent type, const std::shared_ptr<FileTransferProgress>& progress, std::int32_t extra) {
  // Without a handler on this side there is nobody to tell, and the report ends here.
  const std::shared_ptr<IClassicalFileTransferStatusHandlerBase> handler = GetSideStatusHandler();
  if (!handler) return;
  const auto& options = GetParticipantOptions();
  // True for a partner whose version lies below kFirstCurrentVersion; without options it stays
  // false.
  const bool legacy = options && options->GetPartnerVersion() < ParticipantOptionsClassicalFileTransfer::kFirstCurrentVersion;
  const std::int32_t kind = GetTransferKind();
  switch (type) {
    case TransferStatusEvent::Started:
      // The start is told before the first progress, so the handler knows the kind of transfer
      // when the figures come.
      handler->OnTransferStarted(kind);
      handler->OnTransferProgress(progress, legacy);
      break;
    case TransferStatusEvent::ItemStarted:
    case TransferStatusEvent::Progress:
    case TransferStatusEvent::ItemRestarted:
    case TransferStatusEvent::ItemCanceled:
      handler->OnTransferProgress(progress, legacy);
      break;
    case TransferStatusEvent::Aborted:
      handler->OnTransferAborted(progress, sourceDirectory_, targetDirectory_, kind);
      break;
    case TransferStatusEvent::Completed:
      handler->OnFileCompleted(progress, sourceDirectory_, targetDirectory_, kind);
      break;
    // Types without a case of their own are not lost: the general report below still carries them.
    default:
      break;
  }
  // Comes after the specific call and for each type, so an Aborted report reaches the handler
  // twice: as OnTransferAborted and here as its number.
  handler->OnTransferStatus(static_cast<std::int32_t>(type), progress, extra);
}

void ClassicalFileTransferOperationTransferBase::SetFinished() {
  // The exchange tests and sets in one step, so of two threads that finish the operation at once
  // only one goes on and the end is reported once.
  if (ended_.exchange(true)) return;
  ClassicalFileTransferOperation::SetFinished();
  const std::int32_t kind = GetTransferKind();
  if (const auto handler = GetSideStatusHandler()) {
    // The direction decides the number, not the side: both receiving kinds give 2, both sending
    // kinds 1. A kind outside these four, such as the -1 of a missing transfer object, reports no
    // end.
    if (kind == ClassicalFileTransferBase::kIncomingClient || kind == ClassicalFileTransferBase::kIncomingServer)
      handler->OnTransferOperationEnded(2);
    else if (kind == ClassicalFileTransferBase::kOutgoingClient || kind == ClassicalFileTransferBase::kOutgoingServer)
      handler->OnTransferOperationEnded(1);
  }
  // Only our own subscription is dropped: a later transfer may have put its own.
  if (const auto& options = GetParticipantOptions()) {
    if (options->GetFileTransferStatusHandler() == statusSubscriber_) options->SetFileTransferStatusHandler(nullptr);
  }
  // Done even when the options already hold another subscriber, so that whoever still keeps ours
  // can no longer reach this operation through it.
  statusConnection_.disconnect();
}

bool ClassicalFileTransferOperationTransferBase::SendTransferRequest(oxhelper::BCommand& request,
                                                                     ClassicalFileTransferPathPair pair,
                                                                     const std::string& path) const {
  request.AddParamUInt(ClassicalFileTransferParam::TransferId, transferId_);
  // The caller's command is filled in place. Without a serialization the names are left out, and
  // the request still goes out with its id and path.
  if (const auto serialization = GetSerialization()) serialization->AddPathList(request, names_);
  AddClassicalFileTransferPath(request, pair, path);
  return SendCommand(request);
}

std::shared_ptr<IClassicalFileTransferStatusHandlerServer> ClassicalFileTransferOperationTransferBase::GetStatusHandler()
    const {
  const auto& options = GetParticipantOptions();
  return options ? options->GetServerStatusHandler() : nullptr;
}

std::shared_ptr<IClassicalFileTransferStatusHandlerBase> ClassicalFileTransferOperationTransferBase::GetSideStatusHandler()
    const {
  const auto& options = GetParticipantOptions();
  return options ? options->GetSideStatusHandler() : nullptr;
}

std::int32_t ClassicalFileTransferOperationTransferBase::GetTransferKind() const {
  // The -1 lets callers pass the kind on without testing for a transfer object first.
  return transferObject_ ? transferObject_->GetTransferKind() : -1;
}

}  // namespace oxdatatransceiver
