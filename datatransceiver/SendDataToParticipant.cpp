/*
 * Sends a single data block by putting a data transmitter to work on the source and translating
 * the transfer's events into status reports. Start creates the transmitter, and until one is set
 * StartItem and CancelItem do nothing and report nothing. The remaining steps arrive through the
 * On... hooks, which pass the event on together with the state the progress is to take. The source
 * is shared with the transmitter, the progress with whoever asks for it.
 */
#include "datatransceiver/SendDataToParticipant.h"

#include <utility>

#include "datatransceiver/ITransferParticipantOptions.h"
#include "datatransceiver/TransferStatusReporting.h"
#include "datatransceiver/files/IDataSource.h"

namespace oxdatatransceiver {

namespace {

// Options may be null; the progress then carries a default-constructed identifier.
oxhelper::ParticipantIdentifier ParticipantOf(const std::shared_ptr<ITransferParticipantOptions>& options) {
  return options ? options->GetParticipantIdentifier() : oxhelper::ParticipantIdentifier();
}

}  // namespace

// The options are copied into the base class, not moved, because ParticipantOf still reads the
// parameter when the progress is built afterwards. The size comes from m_source, as the source
// parameter has been moved from, so m_source must stay declared before m_progress. Without a
// source the size is 0.
SendDataToParticipant::SendDataToParticipant(std::uint32_t transferId,
                                             std::shared_ptr<ITransferParticipantOptions> options,
                                             std::shared_ptr<TransferControl> transferControl, SendFunction send,
                                             std::uint32_t defaultStreamId, std::uint32_t ownStreamId,
                                             CloseStreamFunction closeStream, std::uint8_t flag,
                                             std::shared_ptr<IDataSource> source)
    : OutgoingTransfer(transferId, options, std::move(transferControl), std::move(send), defaultStreamId, ownStreamId,
                       std::move(closeStream), flag, kTransferTypeData),
      m_source(std::move(source)),
      m_progress(std::make_shared<DataTransferProgress>(ParticipantOf(options), TransferDirection::Sending, transferId,
                                                        m_source ? m_source->GetCurrentFileSize() : 0)) {}

SendDataToParticipant::~SendDataToParticipant() = default;

void SendDataToParticipant::Report(TransferStatusEvent event, std::optional<std::int32_t> state) const {
  ReportDataTransferStatus(m_options, event, m_progress, state);
}

void SendDataToParticipant::Start() {
  // Fetched first, so that a transfer not owned by a shared pointer throws before a transmitter is
  // created. The progress gets only a weak reference, which avoids an ownership cycle between the
  // two.
  const std::shared_ptr<OutgoingTransfer> self = shared_from_this();
  SetTransmitter(DataTransmitter::Create(m_transferId, m_source, WeakSourceRequestFunction(), m_transferControl));
  m_progress->SetTransfer(std::weak_ptr<ITransfer>(self));
  Report(TransferStatusEvent::Started, std::nullopt);
}

void SendDataToParticipant::StartItem(std::uint32_t, bool, std::uint64_t) {
  const std::shared_ptr<DataTransmitter> transmitter = GetTransmitter();
  if (!transmitter) return;
  // Transmission is set going before ItemStarted is reported, so a handler must not count on that
  // event preceding the first data.
  transmitter->Transmit();
  Report(TransferStatusEvent::ItemStarted, DataTransferProgress::kStateRunning);
}

void SendDataToParticipant::CancelItem(std::uint32_t) {
  const std::shared_ptr<DataTransmitter> transmitter = GetTransmitter();
  if (!transmitter) return;
  transmitter->Abort(true);
  // Cancelling leaves the progress in the running state; the aborted and closed states come only
  // from OnAborted and OnClosed.
  Report(TransferStatusEvent::ItemCanceled, DataTransferProgress::kStateRunning);
}

void SendDataToParticipant::OnAborted() { Report(TransferStatusEvent::Aborted, DataTransferProgress::kStateAborted); }

void SendDataToParticipant::OnCompleted() {
  Report(TransferStatusEvent::Completed, DataTransferProgress::kStateRunning);
}

void SendDataToParticipant::OnItemRestarted() {
  Report(TransferStatusEvent::ItemRestarted, DataTransferProgress::kStateRunning);
}

void SendDataToParticipant::OnClosed() { Report(TransferStatusEvent::Closed, DataTransferProgress::kStateClosed); }

void SendDataToParticipant::OnBytesAcknowledged(ChunkSize bytes) {
  // Counted before the report, so the Progress event already includes these bytes.
  m_progress->AddTransferredBytes(bytes);
  Report(TransferStatusEvent::Progress, DataTransferProgress::kStateRunning);
}

}  // namespace oxdatatransceiver
