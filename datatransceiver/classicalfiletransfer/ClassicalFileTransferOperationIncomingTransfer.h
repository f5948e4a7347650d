#pragma once
// Receives the files a partner sends: it follows the sender's announcements
// (begin, file-recursion status, new directory, new file, chunks, end),
// decides for every new file whether it is written from its beginning,
// resumed after the bytes present or skipped, writes it through the
// transfer object's file sink, feeds the chunks into the transfer engine,
// acknowledges them in the form the partner understands (the engine's own
// commands from version 3, AcknowledgeFileChunk with the announcement's tag
// before), and closes each finished file with its modification time.
//
// Every announced entry is judged before the sink makes it: its path,
// joined to the root, must lie in the root (ClassicalFileTransferPathResolver,
// with its links resolved), a link's target too. A refused entry gets
// "ClassicalFileTransferServer: path outside the shared folder refused"
// (300) and the transfer object's CannotCreate (Error 12/5 on the server);
// nothing is made.
//
// A file that cannot be created or opened goes to the transfer object's
// CreateFileFailed, whose answer decides: 1 or 3 try once more, 5 skips, 6
// (7 on the server) cancels. A resume type outside 1, 3, 5, 6 and 7 skips
// the file ("AcceptNewFile: resume type (%1%) is invalid.", 300).
//
// Threads: commands arrive through the queue on the commands service's
// worker; the engine's packages and reports on its threads (on the
// worker, for the chunks it is fed). The fields the two share are atomic
// or belong to the sink, which locks its own.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationTransferBase.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferPathResolver.h"

namespace oxdatatransceiver {

class ClassicalFileTransferIncoming;
class File;
class UncarriedBudget;

class ClassicalFileTransferOperationIncomingTransfer : public ClassicalFileTransferOperationTransferBase {
 public:
  // The entries one transfer keeps (each announced one is kept to its end);
  // one announced past them is refused like an entry that cannot be made,
  // the transfer is cancelled (the partner gets the cancelling Abort), and
  // the refusal counted in one line when the transfer ends
  // ("ClassicalFileTransferOperationIncomingTransfer: <n> entries past
  // <cap> refused", 300).
  static constexpr std::size_t kMostEntries = 65536;
  // What a transfer keeps of the entries it admitted (each one's announcing
  // command's size) is charged to the session's kept budget
  // (TransferSessionOptions::GetKeptBudget) and given back when the transfer
  // ends (or goes before); an entry the budget cannot take is refused like one past the cap,
  // and the transfer cancelled likewise
  // ("ClassicalFileTransferOperationIncomingTransfer: <n> entries refused,
  // the session keeps too much", 300, when the transfer ends). An entry whose
  // record the reader refused is refused too.

  // The entries are placed and judged below `root` (the source directory is
  // its text).
  static std::shared_ptr<ClassicalFileTransferOperationIncomingTransfer> Create(
      std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, ClassicalFileTransferPathResolver root,
      std::string targetDirectory, std::vector<std::string> names,
      std::shared_ptr<ClassicalFileTransferIncoming> transferObject, std::shared_ptr<ITransferProtocol> protocol,
      std::uint32_t operationId, std::uint32_t transferId, std::size_t mostEntries = kMostEntries);

  // A client's download: `sourceDirectory` is the partner's directory that
  // holds the names (the request names it); the entries are placed and
  // judged below `root`, this side's documents folder.
  static std::shared_ptr<ClassicalFileTransferOperationIncomingTransfer> CreateDownload(
      std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, ClassicalFileTransferPathResolver root,
      std::string sourceDirectory, std::string targetDirectory, std::vector<std::string> names,
      std::shared_ptr<ClassicalFileTransferIncoming> transferObject, std::shared_ptr<ITransferProtocol> protocol,
      std::uint32_t operationId, std::uint32_t transferId, std::size_t mostEntries = kMostEntries);

  ClassicalFileTransferOperationIncomingTransfer(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options,
                                                 ClassicalFileTransferPathResolver root, std::string sourceDirectory,
                                                 std::string targetDirectory, std::vector<std::string> names,
                                                 std::shared_ptr<ClassicalFileTransferIncoming> transferObject,
                                                 std::shared_ptr<ITransferProtocol> protocol,
                                                 std::uint32_t operationId, std::uint32_t transferId,
                                                 std::size_t mostEntries = kMostEntries);
  ClassicalFileTransferOperationIncomingTransfer(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options,
                                                 ClassicalFileTransferPathResolver root, std::string targetDirectory,
                                                 std::vector<std::string> names,
                                                 std::shared_ptr<ClassicalFileTransferIncoming> transferObject,
                                                 std::shared_ptr<ITransferProtocol> protocol,
                                                 std::uint32_t operationId, std::uint32_t transferId,
                                                 std::size_t mostEntries = kMostEntries);

  // Subscribes, then asks the partner for the files (202).
  int StartOperation() override;
  // Cancels the transfer: the engine's transfer ended (on the commands
  // service), finished, the file closed, the transfer object told.
  // Gives back what the transfer kept.
  ~ClassicalFileTransferOperationIncomingTransfer() override;

  int AbortOperation() override;
  CommandTypes GetHandledCommandTypes() const override;
  // Counts the entries refused past the cap in one line, then the base's.
  void SetFinished() override;
  void HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void HandleErrorCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;

  // A command the engine makes for this transfer (acknowledgement, write
  // result).
  void HandleTransferPackage(oxhelper::BCommand& command);

 protected:
  void SetCurrentFileOffset(std::uint64_t offset) override;
  void HandleStatusChange(TransferStatusEvent type, const std::shared_ptr<FileTransferProgress>& progress,
                          std::int32_t extra) override;

 private:
  using Resume = ClassicalFileTransferResumeType;

  void HandleReplyBeginFileTransfer();
  void HandleReplyFileRecursionStatus(const oxhelper::BCommand& command);
  void HandlePublishNewDirectory(const oxhelper::BCommand& command);
  void HandlePublishNewFile(const std::shared_ptr<oxhelper::BCommand>& command);
  void HandlePublishFileChunk(const oxhelper::BCommand& command);
  void HandleReplyEndFileTransfer();
  void HandleAbortCommand(const oxhelper::BCommand& command);
  enum class Admission { Admitted, Refused, PastBound };
  // Admitted: there is room for the entry (in the count and in the session's
  // kept budget, `bytes` charged), and its path lies in the root (a link's
  // target too). PastBound: no room; Refused: no entry, or a path outside
  // the root (logged).
  Admission Admits(const File* entry, std::uint64_t bytes);
  // An entry past the cap or the budget: no later one fits either (what the
  // transfer keeps is given back only at its end), so the transfer is
  // cancelled and the sender told with the cancelling Abort (17 = 1), which
  // ends a sending transfer whatever it waits for: the partner's Abort after
  // the serving side's error, or the answer on an entry it announced since.
  void CancelPastBound();
  std::uint32_t AddToGroup(const std::shared_ptr<File>& entry);
  // The session's kept budget; none without session options.
  std::shared_ptr<UncarriedBudget> KeptBudget() const;

  void CheckNewFileTarget(Resume type);
  // Creates (1) or continues (3) the file and answers the partner; a file
  // that cannot be made asks the transfer object.
  void OpenTarget(Resume type);
  void AcceptNewFile(Resume type);
  void AnswerNewFile(Resume type, std::uint64_t localBytes);
  void HandleUserInteractionResponse(Resume type);
  int SkipCurrentFile();
  // The operation's method, held weakly.
  std::function<void(Resume)> Continuation(void (ClassicalFileTransferOperationIncomingTransfer::*method)(Resume));
  std::shared_ptr<File> CurrentFile() const;
  void FeedEngine(const std::shared_ptr<oxhelper::BCommand>& chunk) const;

  const ClassicalFileTransferPathResolver root_;
  const std::shared_ptr<ClassicalFileTransferIncoming> incoming_;
  const std::size_t mostEntries_;
  std::atomic<std::int64_t> remaining_{0};
  std::atomic<std::uint32_t> acknowledgeTag_{0};
  std::atomic<std::uint32_t> currentIndex_{0};
  std::atomic<std::size_t> entriesRefused_{0};
  std::atomic<std::size_t> keptRefused_{0};
  // What this transfer charged to the session's kept budget.
  std::atomic<std::uint64_t> keptBytes_{0};
};

}  // namespace oxdatatransceiver
