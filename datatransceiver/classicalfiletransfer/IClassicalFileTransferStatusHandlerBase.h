#pragma once
// What the classical file transfer reports to the user interface of either
// side (the serving side's handler and the client's extend it): entries
// handled, files resolved, the status of transfers, refusals and renames.
// The slots follow the handlers' slot order; the ones nobody calls are left
// out.
//
// Threads: called on the commands service's worker, the transfer engine's
// threads and a delete's walker; never under a lock of the caller.

#include <cstdint>
#include <memory>
#include <string>

namespace oxdatatransceiver {

class File;
class FileTransferProgress;

class IClassicalFileTransferStatusHandlerBase {
 public:
  virtual ~IClassicalFileTransferStatusHandlerBase() = default;

  // 3: a directory was created (`createdHere`: on this device) or announced.
  virtual void OnDirectoryHandled(const std::shared_ptr<const File>& directory, const std::string& basePath,
                                  bool createdHere) = 0;
  // 4: an existing file's question was answered (or it was identical).
  virtual void OnFileExistsResolved(const std::string& path, std::int32_t transferKind) = 0;
  // 5: a transfer was aborted (status 4).
  virtual void OnTransferAborted(const std::shared_ptr<FileTransferProgress>& progress,
                                 const std::string& sourceDirectory, const std::string& targetDirectory,
                                 std::int32_t transferKind) = 0;
  // 6: a received file is about to be written from its beginning.
  virtual void OnFileWrittenFromStart(const std::string& targetPath, std::int32_t transferKind) = 0;
  // 7: a received file is about to be resumed after the bytes present.
  virtual void OnFileResumed(const std::string& targetPath, std::int32_t transferKind) = 0;
  // 8: the current file of a transfer is complete (status 5).
  virtual void OnFileCompleted(const std::shared_ptr<FileTransferProgress>& progress,
                               const std::string& sourceDirectory, const std::string& targetDirectory,
                               std::int32_t transferKind) = 0;
  // 11: the partner refused a request (the refused request's code).
  virtual void OnRequestRefused(std::int32_t refusedRequest) = 0;
  // 12: a transfer was started (status 1).
  virtual void OnTransferStarted(std::int32_t transferKind) = 0;
  // 13: an entry was renamed.
  virtual void OnRenamed(const std::string& oldPath, const std::string& newPath, bool isDirectory) = 0;
  // 14: a transfer operation ended (1 sending, 2 receiving).
  virtual void OnTransferOperationEnded(std::int32_t direction) = 0;
  // 15: a transfer's progress (status 1, 2, 3, 6, 7).
  virtual void OnTransferProgress(const std::shared_ptr<FileTransferProgress>& progress, bool legacyPartner) = 0;
  // 16: every status of a transfer.
  virtual void OnTransferStatus(std::int32_t statusType, const std::shared_ptr<FileTransferProgress>& progress,
                                std::int32_t extra) = 0;
};

}  // namespace oxdatatransceiver
