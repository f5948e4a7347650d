#pragma once
// Sends one block of data that is not a file list (the clipboard's content)
// to one participant: the plain-data sending transfer, with one data source,
// one item and a DataTransferProgress. Its protocol starts it and its item at
// once. Every step goes to the options' data-transfer status handler with
// the progress and the participant, the progress taking a state first:
//   Start Started (no state)    StartItem ItemStarted 2    acknowledgement
//   Progress 2    end acknowledged Completed 2    restart ItemRestarted 2
//   CancelItem ItemCanceled 2   abort Aborted 4    finish or close Closed 1
// Without a handler no state is written; acknowledged bytes are counted in
// any case. Data chunks never carry the restart marker.
//
// Owned through a shared pointer (Start needs it: else bad_weak_ptr).
//
// Threads: as the sending transfer's; no lock of its own.

#include <cstdint>
#include <memory>
#include <optional>

#include "datatransceiver/DataTransferProgress.h"
#include "datatransceiver/OutgoingTransfer.h"
#include "datatransceiver/TransferStatusEvent.h"

namespace oxdatatransceiver {

class IDataSource;

class SendDataToParticipant : public OutgoingTransfer {
 public:
  SendDataToParticipant(std::uint32_t transferId, std::shared_ptr<ITransferParticipantOptions> options,
                        std::shared_ptr<TransferControl> transferControl, SendFunction send,
                        std::uint32_t defaultStreamId, std::uint32_t ownStreamId, CloseStreamFunction closeStream,
                        std::uint8_t flag, std::shared_ptr<IDataSource> source);
  ~SendDataToParticipant() override;

  // Makes the data transmitter, registers with the progress; Started.
  void Start() override;
  // The index, restart flag and offset mean nothing here: with a
  // transmitter, it transmits; ItemStarted.
  void StartItem(std::uint32_t itemIndex, bool restart, std::uint64_t startOffset) override;
  // With a transmitter, whatever the index: it stops without a message to
  // the partner; ItemCanceled.
  void CancelItem(std::uint32_t itemIndex) override;

  const std::shared_ptr<DataTransferProgress>& GetProgress() const { return m_progress; }

 protected:
  void OnAborted() override;
  void OnCompleted() override;
  void OnItemRestarted() override;
  void OnClosed() override;
  void OnBytesAcknowledged(ChunkSize bytes) override;
  bool TakeRestartFlag() override { return false; }

 private:
  void Report(TransferStatusEvent event, std::optional<std::int32_t> state) const;

  const std::shared_ptr<IDataSource> m_source;
  const std::shared_ptr<DataTransferProgress> m_progress;
};

}  // namespace oxdatatransceiver
