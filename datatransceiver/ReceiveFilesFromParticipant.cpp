/*
 * Drives the reception of a file list: it hands chunks' destination, the file sink, to a receiver,
 * keeps a progress object in step and reports to the options' status handler. Start has to come
 * first, because StartItem and CancelItem return silently while no receiver is set. Where a step
 * changes the progress, it does so before reporting, so the handler reads the new figures.
 */
#include "datatransceiver/ReceiveFilesFromParticipant.h"

#include <utility>

#include "datatransceiver/DataReceiver.h"
#include "datatransceiver/ITransferParticipantOptions.h"
#include "datatransceiver/TransferStatusReporting.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/IFileDataSink.h"

namespace oxdatatransceiver {

// The progress is built from m_sink because the parameter has been moved from by then, so m_sink
// must stay declared before m_progress. Without a sink the progress gets null file groups.
ReceiveFilesFromParticipant::ReceiveFilesFromParticipant(std::uint32_t transferId,
                                                         std::shared_ptr<ITransferParticipantOptions> options,
                                                         std::shared_ptr<TransferControl> transferControl,
                                                         SendFunction send, std::uint32_t streamId, std::uint8_t flag,
                                                         std::shared_ptr<IFileDataSink> sink)
    : IncomingTransfer(transferId, std::move(options), std::move(transferControl), std::move(send), streamId, flag,
                       kTransferTypeFiles),
      m_sink(std::move(sink)),
      m_progress(FileTransferProgress::Factory(transferId, m_sink ? m_sink->GetFileGroups() : nullptr,
                                               TransferDirection::Receiving, {})) {}

ReceiveFilesFromParticipant::~ReceiveFilesFromParticipant() = default;

void ReceiveFilesFromParticipant::Report(TransferStatusEvent event) const {
  ReportFileTransferStatus(m_options, event, m_progress);
}

void ReceiveFilesFromParticipant::Start() {
  const std::shared_ptr<IncomingTransfer> self = shared_from_this();
  SetReceiver(std::make_shared<DataReceiver>(WeakSinkRequestFunction(), m_transferControl, m_sink, true));
  m_progress->SetTransfer(std::weak_ptr<ITransfer>(self));
  Report(TransferStatusEvent::Started);
}

void ReceiveFilesFromParticipant::StartItem(std::uint32_t itemIndex, std::uint32_t value) {
  const std::shared_ptr<IReceiver> receiver = GetReceiver();
  if (!receiver || !m_sink) return;
  // The progress moves first, so that a report raised while the receiver begins the item already
  // refers to this file.
  m_progress->SetCurrentFileIndex(itemIndex);
  receiver->BeginItem(itemIndex, value);
  Report(TransferStatusEvent::ItemStarted);
}

void ReceiveFilesFromParticipant::CancelItem(std::uint32_t itemIndex) {
  const std::shared_ptr<IReceiver> receiver = GetReceiver();
  if (!receiver || !m_sink) return;
  if (itemIndex == receiver->GetItemIndex()) {
    receiver->EndItem(IReceiver::kItemComplete, true);
    // Placed before the report, so the handler finds the canceled file already marked complete.
    m_progress->SetCurrentFileComplete();
  }
  Report(TransferStatusEvent::ItemCanceled);
}

void ReceiveFilesFromParticipant::OnAborted() { Report(TransferStatusEvent::Aborted); }

void ReceiveFilesFromParticipant::OnCompleted() { Report(TransferStatusEvent::Completed); }

void ReceiveFilesFromParticipant::OnItemRestarted() {
  if (m_sink) m_sink->CreateFile();
  if (!m_options || !m_options->GetFileTransferStatusHandler()) return;
  // The reset precedes the event: if 300 bytes were counted before the restart, a handler reading
  // the file's transferred size during ItemRestarted finds 0. A progress without a current file
  // skips the reset but is still reported.
  if (const std::shared_ptr<File> file = m_progress->GetCurrentFile()) file->SetTransferredSize(0);
  Report(TransferStatusEvent::ItemRestarted);
}

void ReceiveFilesFromParticipant::OnClosed() { Report(TransferStatusEvent::Closed); }

void ReceiveFilesFromParticipant::OnBytesAcknowledged(ChunkSize bytes) {
  m_progress->AddTransferredBytes(bytes);
  Report(TransferStatusEvent::Progress);
}

}  // namespace oxdatatransceiver
