#pragma once
// The client's transfer object of a download: it asks the user, through the
// client status handler, what happens to a file that exists here already,
// cannot be created or written, or that the partner reports an error for,
// and gives the answer to the transfer on the commands service's worker. A
// file identical to the partner's (its CRC-32 equals the one the partner
// announced) is skipped without a question. Without a status handler every
// question is answered with 5 (skip).
//
// Threads: called on the commands service's worker and the engine's
// threads (write failures); the answers are posted to the worker, the
// object held weakly (an answer after it went is dropped).

#include <cstdint>
#include <memory>
#include <string>

#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferIncoming.h"

namespace oxdatatransceiver {

class IClassicalFileTransferStatusHandlerClient;

class ClassicalFileTransferIncomingClient : public ClassicalFileTransferIncoming,
                                            public std::enable_shared_from_this<ClassicalFileTransferIncomingClient> {
 public:
  // The status handler is the options' at this time.
  explicit ClassicalFileTransferIncomingClient(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options);

  // Nothing here: the transfer skips what it could not make.
  void HandleIncomingTransferError_CannotCreate() override {}
  void HandleIncomingTransferNewFile_FileExists(const std::shared_ptr<oxhelper::BCommand>& command,
                                                const std::string& targetPath, const std::string& sourcePath,
                                                const std::shared_ptr<File>& announced,
                                                const std::shared_ptr<File>& existing,
                                                const ResumeCallback& answer) override;
  void HandleIncomingTransferError_CreateFileFailed(const std::string& targetPath,
                                                    const ResumeCallback& answer) override;
  void HandleIncomingTransferError_Error(const std::shared_ptr<oxhelper::BCommand>& command,
                                         const ResumeCallback& answer) override;
  void HandleIncomingTransferError_WriteFailed(const std::string& targetPath, const ResumeCallback& answer) override;
  // Abort {17: 0}: the partner goes on without the current file.
  int SendTransferFinished() override;
  // Abort {17: 1}: the partner cancels the transfer.
  int SendTransferCancelled() override;

  // Whether CRC-32 values are compared before a question is asked. No
  // session record turns the comparison off on this system: always.
  bool IsCrcCheckEnabled() const { return true; }

 private:
  std::shared_ptr<IClassicalFileTransferStatusHandlerClient> GetStatusHandler() const;
  // `answer` posted to the commands service's worker, this object held weakly.
  ResumeCallback Dispatched(const ResumeCallback& answer);
  void AskFileAccess(const std::string& targetPath, const ResumeCallback& answer);
  int SendAbort(std::uint8_t flag);

  const std::weak_ptr<IClassicalFileTransferStatusHandlerClient> statusHandler_;
};

}  // namespace oxdatatransceiver
