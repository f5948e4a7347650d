#pragma once
// Receives one block of data that is not a file list (the clipboard's
// content) from one participant into a data sink: the plain-data receiving
// transfer, with one item and a DataTransferProgress. Its protocol starts it
// and its item at once. Reports and states as the sending side's
// (SendDataToParticipant): the options' data-transfer status handler gets
// every event, the progress its state only when there is a handler, the
// acknowledged bytes always.
//
// CancelItem of the item under way ends it quietly (code 5, the sink is not
// told); of any other, only ItemCanceled.
//
// Owned through a shared pointer (Start needs it: else bad_weak_ptr).
//
// Threads: as the receiving transfer's; no lock of its own.

#include <cstdint>
#include <memory>
#include <optional>

#include "datatransceiver/DataTransferProgress.h"
#include "datatransceiver/IncomingTransfer.h"
#include "datatransceiver/TransferStatusEvent.h"

namespace oxdatatransceiver {

class IDataSink;

class ReceiveDataFromParticipant : public IncomingTransfer {
 public:
  ReceiveDataFromParticipant(std::uint32_t transferId, std::shared_ptr<ITransferParticipantOptions> options,
                             std::shared_ptr<TransferControl> transferControl, SendFunction send,
                             std::uint32_t streamId, std::uint8_t flag, std::shared_ptr<IDataSink> sink);
  ~ReceiveDataFromParticipant() override;

  // Makes the receiver (acknowledging), registers with the progress; Started.
  void Start() override;
  // With a receiver: it begins the item; ItemStarted.
  void StartItem(std::uint32_t itemIndex, std::uint32_t value) override;
  void CancelItem(std::uint32_t itemIndex) override;

  const std::shared_ptr<DataTransferProgress>& GetProgress() const { return m_progress; }

 protected:
  void OnAborted() override;
  void OnCompleted() override;
  void OnItemRestarted() override;
  void OnClosed() override;
  void OnBytesAcknowledged(ChunkSize bytes) override;

 private:
  void Report(TransferStatusEvent event, std::optional<std::int32_t> state) const;

  const std::shared_ptr<IDataSink> m_sink;
  const std::shared_ptr<DataTransferProgress> m_progress;
};

}  // namespace oxdatatransceiver
