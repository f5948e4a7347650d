#pragma once
// Receives the files of a file list from one participant and writes them
// through a file data sink: the file-specific receiving transfer. Its Start
// makes the receiver; the owner begins the first file with StartItem, and
// after every file received complete the receiver moves on to the sink's
// next file by itself (a file held whole in an earlier chunk's extended data
// completes without an item request). Every step goes to the options'
// file-transfer status handler with the progress and the participant:
//   Start Started     StartItem ItemStarted     acknowledgement Progress
//   file complete Completed     abort Aborted   finish or close Closed
//   restart marker ItemRestarted (only with a handler; the sink re-creates
//   the file in any case)     CancelItem ItemCanceled
//
// CancelItem of the file under way ends it quietly (code 5: no item-complete
// request; the sink is not told and later finishes it as incomplete) and
// marks the progress's current file complete; of any other file it only
// reports ItemCanceled.
//
// Owned through a shared pointer (Start needs it: else bad_weak_ptr).
//
// Threads: Start, StartItem and CancelItem on the owner's thread; chunks,
// completion and the sink's requests on the protocol's command thread. No
// lock of its own.

#include <cstdint>
#include <memory>

#include "datatransceiver/FileTransferProgress.h"
#include "datatransceiver/IncomingTransfer.h"
#include "datatransceiver/TransferStatusEvent.h"

namespace oxdatatransceiver {

class IFileDataSink;

class ReceiveFilesFromParticipant : public IncomingTransfer {
 public:
  ReceiveFilesFromParticipant(std::uint32_t transferId, std::shared_ptr<ITransferParticipantOptions> options,
                              std::shared_ptr<TransferControl> transferControl, SendFunction send,
                              std::uint32_t streamId, std::uint8_t flag, std::shared_ptr<IFileDataSink> sink);
  ~ReceiveFilesFromParticipant() override;

  // Makes the receiver (acknowledging), registers with the progress; Started.
  void Start() override;
  // Without receiver or sink nothing. The progress moves to the file, the
  // receiver begins it; ItemStarted.
  void StartItem(std::uint32_t itemIndex, std::uint32_t value) override;
  void CancelItem(std::uint32_t itemIndex) override;

  const std::shared_ptr<FileTransferProgress>& GetProgress() const { return m_progress; }

 protected:
  void OnAborted() override;
  void OnCompleted() override;
  void OnItemRestarted() override;
  void OnClosed() override;
  void OnBytesAcknowledged(ChunkSize bytes) override;

 private:
  void Report(TransferStatusEvent event) const;

  const std::shared_ptr<IFileDataSink> m_sink;
  const std::shared_ptr<FileTransferProgress> m_progress;
};

}  // namespace oxdatatransceiver
