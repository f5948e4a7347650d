#pragma once
// Sends the files of a file list (the source's file groups) to one
// participant: the file-specific sending transfer. Its Start makes the file
// transmitter; the owner then starts each file with StartItem (in practice
// the answer to the partner's item request), and the transmitter's worker
// reads the file and sends it in chunks. Every step goes to the options'
// file-transfer status handler with the progress and the participant:
//   Start Started       StartItem ItemStarted      acknowledgement Progress
//   end of data acknowledged Completed            abort Aborted
//   restart marker sent ItemRestarted (only with a handler)
//   CancelItem ItemCanceled                        finish or close Closed
// and each file begun through StartItem yields one statistics report: 1
// completed, 2 aborted, 3 cancelled (FileTransferStatistics); a transfer
// destroyed while its transmitter still runs reports its file aborted.
//
// CancelItem of the file being sent cuts it short (no abort message), marks
// the progress's current file complete and reports ItemCanceled and result 3.
// CancelItem of any other file only reports ItemCanceled: the file being sent
// goes on and is reported when it ends.
//
// Owned through a shared pointer (Start needs it: else bad_weak_ptr).
//
// Threads: Start, StartItem and CancelItem on the owner's thread,
// acknowledgements on the protocol's command thread, chunks and their
// reports on the transmitter's worker. No lock of its own: the transmitter,
// the progress and the statistics lock their state.

#include <cstdint>
#include <memory>

#include "datatransceiver/DataTransceiverType.h"
#include "datatransceiver/FileTransferProgress.h"
#include "datatransceiver/FileTransferStatistics.h"
#include "datatransceiver/OutgoingTransfer.h"
#include "datatransceiver/TransferStatusEvent.h"

namespace oxdatatransceiver {

class FileTransmitter;
class IFileDataSource;

class SendFilesToParticipant : public OutgoingTransfer {
 public:
  // progressSlot: connected to the progress's change signal (may be empty).
  SendFilesToParticipant(std::uint32_t transferId, DataTransceiverType type,
                         std::shared_ptr<ITransferParticipantOptions> options,
                         std::shared_ptr<TransferControl> transferControl, SendFunction send,
                         std::uint32_t defaultStreamId, std::uint32_t ownStreamId, CloseStreamFunction closeStream,
                         std::uint8_t flag, const FileTransferProgress::ProgressSlot& progressSlot,
                         std::shared_ptr<IFileDataSource> source);
  ~SendFilesToParticipant() override;

  // Makes the file transmitter, registers with the progress; Started.
  void Start() override;
  // Without transmitter or source nothing. The progress moves to the file,
  // the statistics clock starts (unless it runs) with the file's size (unless
  // one is kept), the transmitter sends the file; ItemStarted.
  void StartItem(std::uint32_t itemIndex, bool restart, std::uint64_t startOffset) override;
  void CancelItem(std::uint32_t itemIndex) override;

  const std::shared_ptr<FileTransferProgress>& GetProgress() const { return m_progress; }

 protected:
  void OnAborted() override;
  void OnCompleted() override;
  void OnItemRestarted() override;
  void OnClosed() override;
  void OnBytesAcknowledged(ChunkSize bytes) override;
  // The source's restart flag on the first chunk of a file begun through
  // StartItem, false on every other chunk.
  bool TakeRestartFlag() override;

 private:
  std::shared_ptr<FileTransmitter> GetFileTransmitter() const;
  void Report(TransferStatusEvent event) const;

  const std::shared_ptr<IFileDataSource> m_source;
  const std::shared_ptr<FileTransferProgress> m_progress;
  FileTransferStatistics m_statistics;
};

}  // namespace oxdatatransceiver
