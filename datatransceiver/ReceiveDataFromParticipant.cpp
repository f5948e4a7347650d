/*
 * Reports the course of data received from one participant as status events. Start creates the
 * receiver for the sink and must run before StartItem or CancelItem, which do nothing without one.
 * From then on the base class calls the status hooks as it handles requests and messages, and each
 * hook becomes one event that carries the shared progress object and a state.
 */
#include "datatransceiver/ReceiveDataFromParticipant.h"

#include <utility>

#include "datatransceiver/DataReceiver.h"
#include "datatransceiver/ITransferParticipantOptions.h"
#include "datatransceiver/TransferStatusReporting.h"
#include "datatransceiver/files/IDataSink.h"

namespace oxdatatransceiver {

namespace {

oxhelper::ParticipantIdentifier ParticipantOf(const std::shared_ptr<ITransferParticipantOptions>& options) {
  return options ? options->GetParticipantIdentifier() : oxhelper::ParticipantIdentifier();
}

}  // namespace

// The options are copied into the base, not moved, because the progress object still reads the
// participant from them. Its initialiser also uses m_sink, so m_sink must be declared before
// m_progress in the class; without a sink the file size is taken as 0.
ReceiveDataFromParticipant::ReceiveDataFromParticipant(std::uint32_t transferId,
                                                       std::shared_ptr<ITransferParticipantOptions> options,
                                                       std::shared_ptr<TransferControl> transferControl,
                                                       SendFunction send, std::uint32_t streamId, std::uint8_t flag,
                                                       std::shared_ptr<IDataSink> sink)
    : IncomingTransfer(transferId, options, std::move(transferControl), std::move(send), streamId, flag,
                       kTransferTypeData),
      m_sink(std::move(sink)),
      m_progress(std::make_shared<DataTransferProgress>(ParticipantOf(options), TransferDirection::Receiving,
                                                        transferId, m_sink ? m_sink->GetCurrentFileSize() : 0)) {}

ReceiveDataFromParticipant::~ReceiveDataFromParticipant() = default;

void ReceiveDataFromParticipant::Report(TransferStatusEvent event, std::optional<std::int32_t> state) const {
  ReportDataTransferStatus(m_options, event, m_progress, state);
}

void ReceiveDataFromParticipant::Start() {
  const std::shared_ptr<IncomingTransfer> self = shared_from_this();
  SetReceiver(std::make_shared<DataReceiver>(WeakSinkRequestFunction(), m_transferControl, m_sink, true));
  // Handed over as a weak pointer because this transfer owns the progress object; a shared pointer
  // back would keep both alive.
  m_progress->SetTransfer(std::weak_ptr<ITransfer>(self));
  Report(TransferStatusEvent::Started, std::nullopt);
}

void ReceiveDataFromParticipant::StartItem(std::uint32_t itemIndex, std::uint32_t value) {
  const std::shared_ptr<IReceiver> receiver = GetReceiver();
  if (!receiver) return;
  receiver->BeginItem(itemIndex, value);
  Report(TransferStatusEvent::ItemStarted, DataTransferProgress::kStateRunning);
}

void ReceiveDataFromParticipant::CancelItem(std::uint32_t itemIndex) {
  const std::shared_ptr<IReceiver> receiver = GetReceiver();
  if (!receiver) return;
  // Only the current item is ended, but the event goes out for any index: with item 3 current,
  // CancelItem(5) leaves it running and still reports ItemCanceled.
  if (itemIndex == receiver->GetItemIndex()) receiver->EndItem(IReceiver::kItemComplete, true);
  Report(TransferStatusEvent::ItemCanceled, DataTransferProgress::kStateRunning);
}

void ReceiveDataFromParticipant::OnAborted() {
  Report(TransferStatusEvent::Aborted, DataTransferProgress::kStateAborted);
}

void ReceiveDataFromParticipant::OnCompleted() {
  // The state stays running because this ends one item, not the transfer; OnClosed and OnAborted
  // report the final states.
  Report(TransferStatusEvent::Completed, DataTransferProgress::kStateRunning);
}

void ReceiveDataFromParticipant::OnItemRestarted() {
  Report(TransferStatusEvent::ItemRestarted, DataTransferProgress::kStateRunning);
}

void ReceiveDataFromParticipant::OnClosed() {
  Report(TransferStatusEvent::Closed, DataTransferProgress::kStateClosed);
}

void ReceiveDataFromParticipant::OnBytesAcknowledged(ChunkSize bytes) {
  // Added first so that the event already carries the new total.
  m_progress->AddTransferredBytes(bytes);
  Report(TransferStatusEvent::Progress, DataTransferProgress::kStateRunning);
}

}  // namespace oxdatatransceiver
