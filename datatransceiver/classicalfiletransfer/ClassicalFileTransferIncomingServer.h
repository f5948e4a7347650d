#pragma once
// The serving side's transfer object of a partner's upload: it turns an
// entry that cannot be made, an existing file and a file that cannot be
// opened or written into Error commands for the partner, and gives the
// transfer the partner's decision: a question the partner is asked (the
// file exists: type 4 with the CRC-32 of the device's file; it cannot be
// opened: type 11) leaves its continuation pending until the partner's
// answer (an Error with the resume type in parameter 20) arrives. When a
// question cannot be sent the transfer is given up (type 7) at once.
//
// A CRC-32 that an Abort cut short is sent as 0 ("no check value"): a
// partial sum is never offered as the file's.
//
// Threads: the commands service's worker (the partner's commands, the
// transfer's steps) and the engine's threads (write failures). The pending
// continuation is guarded by a mutex and called outside it; the status
// handler is called without a lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferIncoming.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferPathResolver.h"

namespace oxdatatransceiver {

class IClassicalFileTransferStatusHandlerServer;

class ClassicalFileTransferIncomingServer : public ClassicalFileTransferIncoming,
                                            public std::enable_shared_from_this<ClassicalFileTransferIncomingServer> {
 public:
  // `root` is the shared folder the paths the partner is told are below.
  explicit ClassicalFileTransferIncomingServer(
      std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options,
      ClassicalFileTransferPathResolver root = ClassicalFileTransferPathResolver::ForServerRoot());

  // Error 12, code 5.
  void HandleIncomingTransferError_CannotCreate() override;
  // Error 4 {5: 0, 20: 5, 29: the device file's CRC-32, 34: its record,
  // 39/11: the path as the partner names it}; the partner's answer reports
  // OnFileExistsResolved (with the device's path) and goes to `answer`.
  void HandleIncomingTransferNewFile_FileExists(const std::shared_ptr<oxhelper::BCommand>& command,
                                                const std::string& targetPath, const std::string& sourcePath,
                                                const std::shared_ptr<File>& announced,
                                                const std::shared_ptr<File>& existing,
                                                const ResumeCallback& answer) override;
  // Error 11 {5: the system error, 34: the file's record, 39/11: the path
  // as the partner names it}; the partner's answer goes to `answer`.
  void HandleIncomingTransferError_CreateFileFailed(const std::string& targetPath,
                                                    const ResumeCallback& answer) override;
  // The partner's answer (parameter 20) to the pending question; with none
  // pending, OnIncomingTransferAnswer and `answer`.
  void HandleIncomingTransferError_Error(const std::shared_ptr<oxhelper::BCommand>& command,
                                         const ResumeCallback& answer) override;
  // Error 11 with the system error; then `answer` skips the file.
  void HandleIncomingTransferError_WriteFailed(const std::string& targetPath, const ResumeCallback& answer) override;
  int SendTransferFinished() override { return 1; }
  int SendTransferCancelled() override { return 1; }

  // Whether a question waits for the partner's answer.
  bool HasPendingAnswer() const;

 private:
  std::shared_ptr<IClassicalFileTransferStatusHandlerServer> GetStatusHandler() const;
  // Sends the question; when sent, `pending` waits for the answer, else
  // `answer` hears 7.
  void Ask(oxhelper::BCommand& question, ResumeCallback pending, const ResumeCallback& answer);

  const std::weak_ptr<IClassicalFileTransferStatusHandlerServer> statusHandler_;
  const ClassicalFileTransferPathResolver root_;
  mutable std::mutex mutex_;
  ResumeCallback pending_;  // under mutex_
};

}  // namespace oxdatatransceiver
