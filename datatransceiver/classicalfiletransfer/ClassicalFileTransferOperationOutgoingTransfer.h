#pragma once
// Sends files to the partner: a download the serving side allowed (kind 3)
// or the client's upload (kind 1). A walker ("ClassicalFileTransferOperation
// OutgoingTransfer", its own thread) expands the names below the walk
// directory, a directory before its contents, and hands the entries to the
// transfer object; once the transfer engine has registered the transfer,
// the entries are announced one at a time: a directory (PublishNewDirectory)
// and straight on, a file (PublishNewFile, on the serving side with the
// whole file's CRC-32, 0 when an Abort cut it short) and then the partner's
// RequestNewFile decides: from the beginning or an offset (1), a resume (3;
// the serving side resumes only when the partner's CRC-32 of the first
// offset bytes equals the device file's, complete; anything else sends the
// file anew), a skip (5). The engine reads the file and hands every chunk
// command here: to the partner as it is (version 3), or as PublishFileChunk
// (older partners, whose acknowledgements go back to the engine). Only the
// engine's report that the file is complete (status 5) moves on to the next
// entry; after the last the end reply goes out and the transfer finishes.
// A current partner also needs the engine's end of the file before anything
// that follows it: the engine reports the file complete before that end goes
// out when every chunk is acknowledged already, and a next announcement or
// end reply sent in between reached the partner first, who ended its
// receiving transfer (or began the next file) with the file not ended, and
// dropped what it had written anew. The move on waits for both, in either
// order.
//
// The walk and the file source read only inside `root`: an entry outside it
// is reported as the walk's error, never announced or read.
//
// A walk keeps at most `mostEntries` entries (the partner names what is
// walked): the entry past them stops the walk, which the partner hears as a
// walk error (code E2BIG) and the log as the transfer object's line (300);
// the entries kept are sent and the transfer ends as usual.
//
// A move to the next entry names the file it moves past: a second move for
// the same file (the engine's completion and a partner's Abort) is dropped,
// as is a RequestNewFile for no announced file, a read failure of a file no
// longer sent, and an acknowledgement of a current partner or of another
// file than the one sent.
//
// Threads: commands arrive through the queue on the commands service's
// worker; the engine's packages and reports on its threads, the walk's
// callbacks on the walker's. The announcing (and the CRC-32s, which an
// interruption cuts short) runs only on the commands service's worker: the
// registration and the completion post it there. The worker never waits for
// the walk: with nothing found yet it returns, and the walk's next entry (or
// its end) posts the announcing again, so that an Abort or any other
// command of the session runs meanwhile. The fields the threads share are atomic
// or guarded by a mutex that is not held while calling out.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "datatransceiver/ITransferProtocol.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationTransferBase.h"

namespace oxdatatransceiver {

class ClassicalFileTransferOperationQueue;
class ClassicalFileTransferOutgoing;
class File;
class FileGroup;
class RecursiveFindFile;

class ClassicalFileTransferOperationOutgoingTransfer : public ClassicalFileTransferOperationTransferBase {
 public:
  static constexpr wchar_t kWalkerName[] = L"ClassicalFileTransferOperationOutgoingTransfer";
  // The entries one walk keeps.
  static constexpr std::size_t kMostEntries = 65536;

  static std::shared_ptr<ClassicalFileTransferOperationOutgoingTransfer> Create(
      std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, std::string walkDirectory,
      std::string sourceDirectory, std::string targetDirectory, std::vector<std::string> names,
      std::shared_ptr<ClassicalFileTransferOutgoing> transferObject, std::shared_ptr<ITransferProtocol> protocol,
      std::uint32_t operationId, std::uint32_t transferId, std::filesystem::path root,
      std::size_t mostEntries = kMostEntries);

  ClassicalFileTransferOperationOutgoingTransfer(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options,
                                                 std::string walkDirectory, std::string sourceDirectory,
                                                 std::string targetDirectory, std::vector<std::string> names,
                                                 std::shared_ptr<ClassicalFileTransferOutgoing> transferObject,
                                                 std::shared_ptr<ITransferProtocol> protocol,
                                                 std::uint32_t operationId, std::uint32_t transferId,
                                                 std::filesystem::path root, std::size_t mostEntries = kMostEntries);
  // Cancels the walk.
  ~ClassicalFileTransferOperationOutgoingTransfer() override;

  // Serving: registers with the engine. Client: asks the partner to receive
  // (RequestIncomingTransfer), whose 202 registers.
  int StartOperation() override;
  // StopTransfer(1).
  int AbortOperation() override;
  CommandTypes GetHandledCommandTypes() const override;
  void HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void HandleErrorCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;

  // The queue, told to move on when the transfer ends outside a command.
  void SetQueue(std::weak_ptr<ClassicalFileTransferOperationQueue> queue);

  // A command the engine makes for this transfer.
  // One command of the engine; `sent` (kept by a data chunk's send) is
  // answered once the session handed the chunk to a carrier.
  void HandleTransferPackage(oxhelper::BCommand& command, const ITransferProtocol::ReplyCallback& sent);
  // The engine's progress: the walk's counts to the partner, every tenth
  // entry and at the walk's end, when they changed.
  void OnFileTransferProgress(const std::shared_ptr<FileTransferProgress>& progress);

 protected:
  void SetCurrentFileOffset(std::uint64_t offset) override;
  // Completed (5): the next entry (posted), then the base's.
  void HandleStatusChange(TransferStatusEvent type, const std::shared_ptr<FileTransferProgress>& progress,
                          std::int32_t extra) override;

 private:
  using Resume = ClassicalFileTransferResumeType;

  void HandleOutgoingTransferRequestFiles();
  void OnRegistered(bool ok, std::uint32_t streamId);
  // Posts the move past the file with `tag` to the commands service (runs it
  // here without one).
  void PostNextEntry(std::uint32_t tag);
  void NextEntryAfter(std::uint32_t tag);
  // Announces entries until a file waits for the partner, the walk has none
  // ready yet or none is left.
  void SendNextEntry();
  // The walk brought an entry or ended while SendNextEntry waited for it.
  void ResumeAfterWalk();
  void SendDirectory(const std::shared_ptr<File>& entry);
  // True when the file waits for the partner.
  bool SendFile(const std::shared_ptr<File>& entry);
  void HandleRequestNewFile(const oxhelper::BCommand& command);
  void StartFile(bool restart, std::uint64_t offset);
  // A legacy partner's acknowledgement of a chunk of the file sent now (its
  // tag, when it names one, the file's).
  void HandleFileChunkAcknowledge(const oxhelper::BCommand& command);
  void HandleAbortCommand(const oxhelper::BCommand& command);
  // The resume handling of an answer with its flag.
  void HandleResume(Resume type, int flag);
  std::function<void(Resume)> ResumeWith(int flag);
  int CompleteCurrentFile(int flag);
  int StopTransfer(int flag);
  void FinishTransfer();
  void EndEngineTransfer(bool cancelled) const;
  void MoveQueueOn() const;
  // One of the file's two ends has come; after the second, the next entry.
  void OnFileEnd();
  void PostToService(std::function<void()> task) const;
  std::string CurrentFilePath() const;
  std::shared_ptr<File> CurrentFile() const;

  const std::string walkDirectory_;
  const std::shared_ptr<ClassicalFileTransferOutgoing> outgoing_;
  const std::filesystem::path root_;
  // The walk's output: its entries reach the transfer's group through the
  // transfer object.
  const std::shared_ptr<FileGroup> walkOutput_;
  const std::shared_ptr<RecursiveFindFile> walker_;
  std::weak_ptr<ClassicalFileTransferOperationQueue> queue_;
  std::atomic<bool> registered_{false};
  std::atomic<std::uint32_t> streamId_{0};
  std::atomic<std::uint32_t> acknowledgeTag_{0};
  std::atomic<std::uint32_t> currentIndex_{0};
  // The tag of the file last moved past (commands service only); -1 none.
  std::int64_t movedPast_ = -1;
  // Where the next entry taken is looked for in the group: past the file
  // sent last (commands service only).
  std::size_t searchFrom_ = 0;
  // SendNextEntry found the walk without an entry ready (commands service only).
  bool waitingForWalk_ = false;
  // A file was announced and waits for the partner's decision.
  std::atomic<bool> awaitingDecision_{false};
  // The engine sends the current file.
  std::atomic<bool> sending_{false};
  // Of the current file's two ends (the engine's report that it is
  // complete, its end sent to a current partner), how many have come.
  std::atomic<int> fileEnds_{0};
  std::mutex progressMutex_;
  std::uint32_t lastCount_ = 0;  // under progressMutex_
  std::uint64_t lastTotal_ = 0;  // under progressMutex_
};

}  // namespace oxdatatransceiver
