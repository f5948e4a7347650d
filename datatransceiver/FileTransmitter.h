#pragma once
// The transmitter of a file list: one worker ("FileDataTransmitter") sends
// the files that its transfer asks for, one after another. TransmitFile
// selects a file (cutting short, silently, one still being sent), and the
// worker opens it, moves to the start offset (the beginning for a restart)
// and runs the send loop of the data transmitter over it. When the partner
// may take several files in one chunk and the source can give them, the
// last chunk of a file also carries the following small files whole, as
// extended-data records (AddExtendedData).
//
// A file that cannot be opened, or not positioned where the transfer asked,
// is refused (a read-refused request: the partner learns that the item
// failed) and nothing of it is read: data read from the wrong place would be
// written at the partner's offset and the file reported complete. A failed
// seek to the offset followed by a good seek to the beginning (a restart)
// is fine.
//
// The restart marker belongs to the first chunk of the file begun last: it is
// armed when TransmitFile has selected the file (after a previous file's
// worker has been cut short), so a late chunk of the previous file never takes it.
//
// Life: made by Create, owned by the transfer like every transmitter (the
// worker may outlive the last owner and destroys it when it ends).
//
// Threads: TransmitFile and Abort come from the transfer's owner, Ack from the
// command thread, the reads and requests from the worker. The base's mutex
// guards the selected file, its restart flag and offset and the worker's
// bookkeeping; nothing is called under it.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/runtime/CEvent.h"
#include "datatransceiver/DataTransmitter.h"

namespace oxdatatransceiver {

class IFileDataSource;

class FileTransmitter : public DataTransmitter {
 public:
  // The file event's states.
  static constexpr std::int32_t kFileReady = 1;
  static constexpr std::int32_t kFileAbort = 4;

  static std::shared_ptr<FileTransmitter> Create(std::uint32_t transferId, std::shared_ptr<IFileDataSource> source,
                                                 SourceRequestFunction request,
                                                 std::shared_ptr<TransferControl> control);
  // Ends the worker before the fields go.
  ~FileTransmitter() override;

  // Sends the file from the offset (from its beginning, marked as a restart,
  // when `restart`): "FileTransmitter::TransmitFile: <index>" (70). A file
  // still being sent is cut short without an abort request; the worker is
  // started unless one runs.
  void TransmitFile(std::uint32_t index, bool restart, std::uint64_t startOffset);
  std::uint32_t GetCurrentFileIndex() const;
  // True once for the file begun last, when the source says it restarts:
  // its first chunk carries the restart marker.
  bool TakeRestartFlag();

 protected:
  FileTransmitter(std::uint32_t transferId, std::shared_ptr<IFileDataSource> source, SourceRequestFunction request,
                  std::shared_ptr<TransferControl> control);

  // The base's wake-up, and the file event's abort.
  void WakeForAbort() override;
  // One file: selected, opened and positioned (else refused), then sent.
  bool RunTransmission() override;
  // Packs the files after the current one that fit whole beside the `used`
  // bytes of the last chunk (each record costs 12 bytes more than the file),
  // while the partner and the source allow it.
  void AddExtendedData(ChunkSize used, std::vector<oxhelper::ByteArrayTuple>& list) override;

 private:
  // The worker's body.
  void FileThread();
  // Nothing of the file is read: a read-refused request.
  void Refuse(std::uint32_t index, bool opened, std::uint64_t offset);

  const std::shared_ptr<IFileDataSource> m_fileSource;
  // Auto-resetting; kFileReady or kFileAbort.
  oxhelper::CEvent m_fileEvent{true};

  // Every field below is guarded by m_mutex.
  // The file selected last.
  std::uint32_t m_fileIndex = 0;
  bool m_restart = false;
  std::uint64_t m_startOffset = ~std::uint64_t{0};
  // A file was selected that the worker has not taken yet.
  bool m_filePending = false;
  // The restart marker of the file selected last is still to be taken.
  bool m_restartArmed = false;
  // The file the worker runs (its packing continues after it).
  std::uint32_t m_runningIndex = 0;
  bool m_runningRestart = false;
};

}  // namespace oxdatatransceiver
