#pragma once
// The client's transfer object of an upload: it asks the user, through the
// client status handler, what happens to a file that cannot be opened or
// read, that exists at the partner already, or that the partner reports an
// error for, and sends the answer to the partner (an Error with the resume
// type) before the transfer goes on with it; an answer that cannot be sent
// gives up the file (7). A file whose first bytes equal the partner's copy
// (the CRC-32 the partner sent) is resumed (3), or skipped (5) when the
// copy is whole, without a question. Without a status handler every
// question is answered with 5 (skip).
//
// A target the partner cannot create (its error 12) is reported and the
// file skipped: the Abort {17: 0} the skip sends lets the partner end the
// file and wait for the next one, which follows.
//
// Threads: the commands service's worker (the partner's errors, the user's
// answers posted there), the engine's (read failures) and the walker's (walk
// errors); the status handler is called without a lock.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOutgoing.h"

namespace oxdatatransceiver {

class IClassicalFileTransferStatusHandlerClient;

class ClassicalFileTransferOutgoingClient : public ClassicalFileTransferOutgoing,
                                            public std::enable_shared_from_this<ClassicalFileTransferOutgoingClient> {
 public:
  // The status handler is the options' at this time.
  explicit ClassicalFileTransferOutgoingClient(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options);

  // As an open failure; the user's answer is sent as Error {0: 11, 5: the
  // code, 20: the answer, 39/11: the file name} before it goes on.
  void HandleOutgoingTransferError_SendFileChunkFailed(const std::string& path, std::int32_t errorCode,
                                                       const ResumeCallback& answer) override;
  void HandleOutgoingTransferError_OpenFileFailed(const std::string& path, std::int32_t errorCode,
                                                  const ResumeCallback& answer) override;
  // OnTargetNotCreatable, then the file is skipped (5).
  void HandleOutgoingTransferError_PartnerFailed(const std::string& path, std::int32_t errorCode,
                                                 const ResumeCallback& answer) override;
  void HandleOutgoingTransferError_FileExists(const std::shared_ptr<oxhelper::BCommand>& command,
                                              const std::string& localPath, const std::string& partnerPath,
                                              const std::shared_ptr<File>& local, const std::shared_ptr<File>& partner,
                                              std::uint32_t acknowledgeTag, const ResumeCallback& answer) override;
  void HandleOutgoingTransferError_Error(const std::shared_ptr<oxhelper::BCommand>& command, const std::string& path,
                                         const ResumeCallback& answer) override;
  // Flag 1: Abort {17: 0} (the partner ends the file and waits for the
  // next); else nothing, 1.
  int SendTransferFinished(int flag) override;
  // Flag 1: Abort {17: 1}; else nothing, 1.
  int SendTransferCancelled(int flag) override;
  void HandleOutgoingTransferError_WalkFailed(const std::filesystem::path& path, int errorCode) override;

  // No session record turns the CRC-32 comparison off on this system.
  bool IsCrcCheckEnabled() const { return true; }

 private:
  std::shared_ptr<IClassicalFileTransferStatusHandlerClient> GetStatusHandler() const;
  // `answer` posted to the commands service's worker, this object held weakly.
  ResumeCallback Dispatched(const ResumeCallback& answer);
  // Sends Error {18: the tag when given, 20: the type, 246}; then `answer`
  // hears the type, or 7 when the Error could not be sent. Without this
  // object, nothing is sent and `answer` hears the type.
  ResumeCallback AnswerContinuation(std::optional<std::uint32_t> acknowledgeTag, const ResumeCallback& answer);
  int SendAbort(std::uint8_t flag);

  const std::weak_ptr<IClassicalFileTransferStatusHandlerClient> statusHandler_;
};

}  // namespace oxdatatransceiver
