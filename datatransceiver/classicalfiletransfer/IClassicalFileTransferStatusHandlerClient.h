#pragma once
// The client's status handler: what the user interface of the side that
// browses a partner is told of its requests, and the questions it is asked
// while a transfer runs. The slots follow the handler's slot order; the
// ones nobody calls are left out.
//
// A query's answer may come inside the call or later on any thread; the
// transfer object posts it to the commands service's worker.
//
// Threads: called on the commands service's worker and the transfer
// engine's threads; never under a lock of the caller.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferStatusHandlerBase.h"

namespace oxdatatransceiver {

class FileGroup;

using ClassicalFileTransferClientAnswer = std::function<void(ClassicalFileTransferResumeType)>;

class IClassicalFileTransferStatusHandlerClient : public IClassicalFileTransferStatusHandlerBase {
 public:
  // 17: an operation started (true) or left the queue (false).
  virtual void OnOperationRunningChanged(bool running) = 0;
  // 19: the partner ended the session (1, 2, or 0 for any other reason).
  virtual void OnEndSessionReceived(std::int32_t reason) = 0;
  // 20: a listing arrived.
  virtual void OnContentsReceived(const std::shared_ptr<FileGroup>& group) = 0;
  // 21: a directory was created (code 0) or could not be.
  virtual void OnDirectoryCreateResult(const std::string& path, std::uint32_t errorCode) = 0;
  // 22-24: a delete began, ended (or was cancelled here), removed an entry.
  virtual void OnDeleteStarted() = 0;
  virtual void OnDeleteFinished() = 0;
  virtual void OnEntryDeleted(const std::string& path, bool isDirectory, std::uint32_t errorCode) = 0;
  // 25: a file could not be opened, created or written (direction 0
  // receiving, 1 sending).
  virtual void QueryFileAccessFailed(std::int32_t direction, const std::string& path, std::int32_t errorCode,
                                     std::uint8_t partnerFlag, ClassicalFileTransferClientAnswer answer) = 0;
  // 26: the file exists on the receiving side.
  virtual void QueryFileExists(const std::string& fileName, std::uint64_t partnerSize, std::uint64_t localSize,
                               const std::wstring& partnerTime, const std::wstring& localTime,
                               const std::string& firstDirectory, const std::string& secondDirectory,
                               ClassicalFileTransferClientAnswer answer) = 0;
  // 27: the partner reported an error of a transfer.
  virtual void QueryTransferError(const std::string& fileName, const std::string& directory, std::int32_t errorType,
                                  std::int32_t errorCode, ClassicalFileTransferClientAnswer answer) = 0;
  // 28: a listing without entries and without base path arrived.
  virtual void OnEmptyRootListing() = 0;
  // 30: a rename failed in the partner's file system (its code as text).
  virtual void OnRenameFailed(const std::wstring& errorCode) = 0;
  // 31: a listing failed.
  virtual void OnContentsFailed() = 0;
  // 32: the partner found a rename or delete request invalid.
  virtual void OnRequestInvalid() = 0;
  // 33: the walk of an upload could not examine an entry.
  virtual void OnWalkFailed(const std::filesystem::path& path, int errorCode) = 0;
  // 34: the partner could not create an upload's target.
  virtual void OnTargetNotCreatable(const std::string& path, std::int32_t errorCode) = 0;
  // 35, 36: the session reply arrived; the client instance went.
  virtual void OnClientSessionStarted() = 0;
  virtual void OnClientSessionClosed() = 0;
};

}  // namespace oxdatatransceiver
