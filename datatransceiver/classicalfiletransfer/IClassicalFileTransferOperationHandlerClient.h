#pragma once
// What the user interface of the side that browses a partner asks of the
// classical file transfer: each request becomes an operation in the
// client instance's queue (results and questions go to the client status
// handler); aborting and resetting act on the queue and the session.
//
// Threads: any; the requests only post work to the commands service's
// worker.

#include <cstdint>
#include <string>
#include <vector>

namespace oxdatatransceiver {

class IClassicalFileTransferOperationHandlerClient {
 public:
  virtual ~IClassicalFileTransferOperationHandlerClient() = default;

  // The queue aborts its current operation.
  virtual void AbortTransfer() = 0;
  // Lists the partner's directory ("" its root).
  virtual void GetContents(const std::string& path, std::uint8_t flag) = 0;
  // Sends the names of the local source directory into the partner's
  // target directory.
  virtual void UploadFiles(const std::string& sourceDirectory, const std::string& targetDirectory,
                           const std::vector<std::string>& names) = 0;
  // Fetches the names of the partner's source directory into this side's
  // documents folder.
  virtual void DownloadFiles(const std::string& sourceDirectory, const std::string& targetDirectory,
                             const std::vector<std::string>& names) = 0;
  virtual void CreateDirectory(const std::string& path) = 0;
  virtual void Delete(const std::string& directory, const std::vector<std::string>& names) = 0;
  virtual void Rename(const std::string& directory, const std::wstring& oldName, const std::wstring& newName) = 0;
  // Reset (233).
  virtual void SendReset() = 0;
  // Ends what runs and starts the session's stream afresh (by the partner's
  // version).
  virtual void ResetSession() = 0;
};

}  // namespace oxdatatransceiver
