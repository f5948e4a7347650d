#pragma once
// The transfer object of a sending transfer: it keeps the file source the
// engine reads, the entries the directory walk has found and the sending
// side has not taken yet, and the transfer's stream id, which every command
// it sends carries (parameter 246); it builds the announcements (begin, new
// directory, new file, the walk's counts, end) and decides, in its side's
// form, what happens after a file cannot be opened or read, the partner
// reports an error or the file exists at the partner, and the walk fails.
//
// The walk's callbacks (OnWalkStarted, OnWalkFileFound, OnWalkFinished,
// OnWalkError) are connected by the sending transfer; TakeNextFile hands the
// found entries out one at a time and never waits: while the walk runs and
// has none ready it says so, and the next entry (or the walk's end) runs the
// waiter the sending side gave, once, which posts its next step to the
// commands service. EndWalk ends the walk for good (a walk cancelled reports
// no end).
//
// Threads: the walk's callbacks run on the walker's thread, TakeNextFile on
// the sending side's (the commands service's worker); the mutex guards the
// pending entries, the walk's end and the waiter, and is never held while
// calling out.
// The source is set before the transfer starts and read afterwards under
// the same mutex.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferBase.h"

namespace oxdatatransceiver {

class File;
class FileDataSourceFileListDarwin;
class FileGroup;
class FileGroups;

class ClassicalFileTransferOutgoing : public ClassicalFileTransferBase {
 public:
  using ClassicalFileTransferBase::ClassicalFileTransferBase;
  ~ClassicalFileTransferOutgoing() override;

  // The engine could not read the file.
  virtual void HandleOutgoingTransferError_SendFileChunkFailed(const std::string& path, std::int32_t errorCode,
                                                               const ResumeCallback& answer) = 0;
  // The file could not be opened.
  virtual void HandleOutgoingTransferError_OpenFileFailed(const std::string& path, std::int32_t errorCode,
                                                          const ResumeCallback& answer) = 0;
  // The partner could not make the file (its error 12).
  virtual void HandleOutgoingTransferError_PartnerFailed(const std::string& path, std::int32_t errorCode,
                                                         const ResumeCallback& answer) = 0;
  // The file exists at the partner (its error 4): the local and the partner's
  // path, the local and the partner's record, the announcement's tag.
  virtual void HandleOutgoingTransferError_FileExists(const std::shared_ptr<oxhelper::BCommand>& command,
                                                      const std::string& localPath, const std::string& partnerPath,
                                                      const std::shared_ptr<File>& local,
                                                      const std::shared_ptr<File>& partner,
                                                      std::uint32_t acknowledgeTag, const ResumeCallback& answer) = 0;
  // Any other error the partner reports about the file (its error 11).
  virtual void HandleOutgoingTransferError_Error(const std::shared_ptr<oxhelper::BCommand>& command,
                                                 const std::string& path, const ResumeCallback& answer) = 0;
  // The current file ends: what the partner is told (flag 1: the sender
  // skips it of its own accord). The send result, 1 when nothing is sent.
  virtual int SendTransferFinished(int flag) = 0;
  // The transfer is cancelled: likewise.
  virtual int SendTransferCancelled(int flag) = 0;
  // The walk could not examine an entry: its path and error number.
  virtual void HandleOutgoingTransferError_WalkFailed(const std::filesystem::path& path, int errorCode) = 0;

  std::shared_ptr<FileDataSourceFileListDarwin> GetFileDataSource() const;
  void CloseSource() const;
  // A new source over the groups that reads only inside `root` (the source
  // is released when there are no groups); the current source.
  std::shared_ptr<FileDataSourceFileListDarwin> CreateSource(const std::shared_ptr<FileGroups>& groups,
                                                            const std::filesystem::path& root);

  // The announcements, each with parameter 246 = the stream id; true when
  // sent.
  bool SendReplyBeginFileTransfer() const;
  bool SendEndOfFileTransfer() const;
  // {8: the entries found, 9: their bytes}.
  bool SendFileRecursionStatus(std::uint32_t fileCount, std::uint64_t totalBytes) const;
  // {34: the record, and its path: the relative one as 37/2 when serving,
  // else the base path joined with it as 38/25}.
  bool PublishNewDirectory(const File& directory, const std::string& basePath) const;
  // {18: the tag, 29: the check value, 34: the record, 39/11: the base path
  // joined with the file's relative path}.
  bool PublishNewFile(const File& file, std::uint32_t checkValue, std::uint32_t acknowledgeTag,
                      const std::string& basePath) const;

  enum class NextFile { Entry, Pending, Ended };
  // The next entry the walk found (Entry, in `entry`); Pending while the walk
  // runs and has none ready: the waiter then runs once, when an entry comes
  // or the walk ends; Ended once the walk has ended (or EndWalk was called)
  // and every entry was taken.
  NextFile TakeNextFile(std::shared_ptr<File>& entry);
  // What runs (on the thread that brought the entry or the end, outside the
  // lock) after a Pending. Set before the walk starts.
  void SetEntryWaiter(std::function<void()> waiter);
  // No entry follows: what is left is handed out, then none.
  void EndWalk();

  void SetTransferStreamId(std::uint32_t streamId) { streamId_.store(streamId); }
  std::uint32_t GetTransferStreamId() const { return streamId_.load(); }

  // The walk's callbacks.
  // The walk began: the begin announcement (a failure is logged).
  void OnWalkStarted();
  // An entry found: a copy (its backslashes turned into "/" when the base
  // path holds "/") joins `transferGroup` and waits for GetNextFile.
  void OnWalkFileFound(FileGroup& transferGroup, const File& found, const std::string& basePath);
  // The walk ended: the group is complete, and no entry follows.
  void OnWalkFinished(FileGroup& transferGroup);
  // An entry the walk could not examine: to WalkFailed.
  void OnWalkError(const std::filesystem::path& path, int errorCode);
  // The walk was stopped at `kept` entries, `path` the first one not kept:
  // the log line, WalkFailed with E2BIG, and the walk counts as ended (the
  // entries kept are still handed out).
  void OnWalkStopped(FileGroup& transferGroup, const std::filesystem::path& path, std::size_t kept);

 protected:
  // A new command of the kind with parameters 36 and 246.
  template <class Kind>
  std::shared_ptr<Kind> CreateStreamCommand() const {
    std::shared_ptr<Kind> command = CreateCommand<Kind>();
    command->AddParamUInt(ClassicalFileTransferParam::StreamId, GetTransferStreamId());
    return command;
  }

 private:
  // After an entry or the end came: runs the waiter of a Pending, once,
  // after unlocking.
  void WakeWaiter(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::shared_ptr<FileDataSourceFileListDarwin> source_;  // under mutex_
  std::deque<std::shared_ptr<File>> pending_;           // under mutex_
  bool walkFinished_ = false;                             // under mutex_
  bool walkEnded_ = false;                                // under mutex_ (EndWalk)
  std::function<void()> waiter_;                          // under mutex_
  bool waiting_ = false;                                  // under mutex_: a Pending not yet answered
  std::atomic<std::uint32_t> streamId_{0};
};

}  // namespace oxdatatransceiver
