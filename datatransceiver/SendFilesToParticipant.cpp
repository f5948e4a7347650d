/*
 * Sends files one at a time through a file transmitter while keeping the progress and the per-file
 * statistics in step with it. Start creates the transmitter; StartItem then points the progress at
 * a file, prepares the statistics and only afterwards lets the transmitter go. A file's result
 * reaches the statistics from OnCompleted, OnAborted, CancelItem or the destructor, whichever
 * comes first. Status events and statistics are separate outputs: the former go to the options'
 * handler, the latter through m_statistics.
 */
#include "datatransceiver/SendFilesToParticipant.h"

#include <exception>
#include <memory>
#include <utility>

#include "core/runtime/Logging.h"
#include "datatransceiver/FileTransmitter.h"
#include "datatransceiver/ITransferParticipantOptions.h"
#include "datatransceiver/TransferStatusReporting.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/IFileDataSource.h"

namespace oxdatatransceiver {

// The file groups are read through m_source because the source parameter has been moved from,
// which requires m_source to be declared before m_progress. Without a source the progress gets
// null file groups.
SendFilesToParticipant::SendFilesToParticipant(std::uint32_t transferId, DataTransceiverType type,
                                               std::shared_ptr<ITransferParticipantOptions> options,
                                               std::shared_ptr<TransferControl> transferControl, SendFunction send,
                                               std::uint32_t defaultStreamId, std::uint32_t ownStreamId,
                                               CloseStreamFunction closeStream, std::uint8_t flag,
                                               const FileTransferProgress::ProgressSlot& progressSlot,
                                               std::shared_ptr<IFileDataSource> source)
    : OutgoingTransfer(transferId, std::move(options), std::move(transferControl), std::move(send), defaultStreamId,
                       ownStreamId, std::move(closeStream), flag, kTransferTypeFiles),
      m_source(std::move(source)),
      m_progress(FileTransferProgress::Factory(transferId, m_source ? m_source->GetFileGroups() : nullptr,
                                               TransferDirection::Sending, progressSlot)),
      m_statistics(type) {}

SendFilesToParticipant::~SendFilesToParticipant() {
  // Torn down with its file under way: the transmitter's abort, issued once
  // the transmitter goes, no longer reaches this transfer, so the file is
  // reported aborted here (nothing when its report went already).
  try {
    const std::shared_ptr<FileTransmitter> transmitter = GetFileTransmitter();
    if (transmitter && transmitter->IsRunning()) m_statistics.ReportResult(FileTransferStatistics::kResultAborted);
  } catch (const std::exception& e) {
    // Logged and not passed on: a destructor is noexcept by default, so an exception leaving it
    // would terminate the process.
    oxhelper::LogException(L"SendFilesToParticipant::~SendFilesToParticipant", e);
  }
}

// Null while no transmitter is set, as the cast passes null through. The cast is unchecked, so
// setting a transmitter of another kind would make every use of the result undefined behaviour.
std::shared_ptr<FileTransmitter> SendFilesToParticipant::GetFileTransmitter() const {
  // Start sets no other kind.
  return std::static_pointer_cast<FileTransmitter>(GetTransmitter());
}

void SendFilesToParticipant::Report(TransferStatusEvent event) const {
  ReportFileTransferStatus(m_options, event, m_progress);
}

void SendFilesToParticipant::Start() {
  const std::shared_ptr<OutgoingTransfer> self = shared_from_this();
  SetTransmitter(FileTransmitter::Create(m_transferId, m_source, WeakSourceRequestFunction(), m_transferControl));
  m_progress->SetTransfer(std::weak_ptr<ITransfer>(self));
  Report(TransferStatusEvent::Started);
}

void SendFilesToParticipant::StartItem(std::uint32_t itemIndex, bool restart, std::uint64_t startOffset) {
  const std::shared_ptr<FileTransmitter> transmitter = GetFileTransmitter();
  if (!transmitter || !m_source) return;
  // The index has to be set before the size is read two lines below, since GetCurrentFileSize
  // refers to the file the progress stands on.
  m_progress->SetCurrentFileIndex(itemIndex);
  m_statistics.StartClock();
  m_statistics.SetFileSize(m_progress->GetCurrentFileSize());
  // Comes after the progress and statistics are set up, because the worker can send and
  // acknowledgements can arrive at once on other threads. For the same reason a handler may see
  // Progress before ItemStarted.
  transmitter->TransmitFile(itemIndex, restart, startOffset);
  Report(TransferStatusEvent::ItemStarted);
}

void SendFilesToParticipant::CancelItem(std::uint32_t itemIndex) {
  const std::shared_ptr<FileTransmitter> transmitter = GetFileTransmitter();
  if (!transmitter || !m_source) return;
  if (itemIndex != transmitter->GetCurrentFileIndex()) {
    // Another file: the one being sent goes on, and is reported when it ends.
    Report(TransferStatusEvent::ItemCanceled);
    return;
  }
  // The transmitter is stopped first, then the progress marked, so the handler sees the file
  // complete when ItemCanceled arrives. The statistics come last and close the file's record as
  // cancelled.
  transmitter->Abort(true);
  m_progress->SetCurrentFileComplete();
  Report(TransferStatusEvent::ItemCanceled);
  m_statistics.ReportResult(FileTransferStatistics::kResultCancelled);
}

void SendFilesToParticipant::OnAborted() {
  // The handler is told before the statistics, as in OnCompleted and CancelItem.
  Report(TransferStatusEvent::Aborted);
  m_statistics.ReportResult(FileTransferStatistics::kResultAborted);
}

void SendFilesToParticipant::OnCompleted() {
  Report(TransferStatusEvent::Completed);
  m_statistics.ReportResult(FileTransferStatistics::kResultCompleted);
}

void SendFilesToParticipant::OnItemRestarted() {
  if (!m_options || !m_options->GetFileTransferStatusHandler()) return;
  // Reset before the event, so the handler reads 0 and not the amount counted before the restart.
  if (const std::shared_ptr<File> file = m_progress->GetCurrentFile()) file->SetTransferredSize(0);
  Report(TransferStatusEvent::ItemRestarted);
}

void SendFilesToParticipant::OnClosed() { Report(TransferStatusEvent::Closed); }

void SendFilesToParticipant::OnBytesAcknowledged(ChunkSize bytes) {
  m_progress->AddTransferredBytes(bytes);
  Report(TransferStatusEvent::Progress);
}

// Taking the flag uses it up, so a call that is not made for a chunk about to be sent would lose
// the restart marker.
bool SendFilesToParticipant::TakeRestartFlag() {
  const std::shared_ptr<FileTransmitter> transmitter = GetFileTransmitter();
  return transmitter && transmitter->TakeRestartFlag();
}

}  // namespace oxdatatransceiver
