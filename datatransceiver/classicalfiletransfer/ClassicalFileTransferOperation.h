#pragma once
// The base of every piece of classical file-transfer work, on either side:
// an operation has an id that every command it builds carries (parameter
// 36), runs when it reaches the front of its instance's queue, takes the
// routed commands of the types it names, and is finished once (state 1).
//
// Threads: the queue calls an operation one call at a time, never under the
// queue's mutex; the state is atomic so that an owner may look at it from
// elsewhere.

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>

#include "core/commands/BCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommandSender.h"

namespace oxdatatransceiver {

class IClassicalFileTransferSerialization;
class ParticipantOptionsClassicalFileTransfer;

class ClassicalFileTransferOperation {
 public:
  using CommandTypes = std::set<std::uint8_t>;
  // StartOperation's answer when the operation runs (it may have finished).
  static constexpr int kStarted = 1;

  // An id of 0 is replaced by four random bytes.
  ClassicalFileTransferOperation(std::uint32_t operationId,
                                 std::shared_ptr<ParticipantOptionsClassicalFileTransfer> participantOptions);
  ClassicalFileTransferOperation(const ClassicalFileTransferOperation&) = delete;
  ClassicalFileTransferOperation& operator=(const ClassicalFileTransferOperation&) = delete;
  virtual ~ClassicalFileTransferOperation();

  // kStarted when the operation runs; anything else ends it at once.
  virtual int StartOperation() = 0;
  // Stops the work in progress.
  virtual int AbortOperation() = 0;
  // The types the operation takes while it is queued or runs.
  virtual CommandTypes GetHandledCommandTypes() const = 0;
  virtual std::uint32_t GetOperationId() const { return operationId_; }
  virtual void HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  virtual void HandleErrorCommand(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  virtual void SetFinished() { state_.store(1); }

  bool IsFinished() const { return state_.load() == 1; }
  const std::shared_ptr<ParticipantOptionsClassicalFileTransfer>& GetParticipantOptions() const {
    return participantOptions_;
  }

  // A routed command of an accepted type: Error (253) to HandleErrorCommand,
  // the others to HandleCommand; other types are dropped.
  void ProcessCommand(const std::shared_ptr<oxhelper::BCommand>& command);
  // Through the partner's command sender; true when it was sent.
  bool SendCommand(oxhelper::BCommand& command) const;
  // A new command of the kind with its envelope and parameter 36 = the
  // operation id. The operations build these with it: Abort,
  // AcknowledgeFileChunk, Error, PublishFileChunk, ReplyCreateDirectory,
  // ReplyDelete, ReplyGetContents, ReplyRename, RequestCreateDirectory,
  // RequestDelete, RequestGetContents, RequestIncomingTransfer,
  // RequestNewFile, RequestOutgoingTransfer, RequestRename, RequestSession.
  template <class Kind>
  std::shared_ptr<Kind> CreateCommand() const {
    return CreateClassicalFileTransferCommand<Kind>(Sender(), GetOperationId());
  }
  // Four random bytes, for an id the creator left 0.
  static std::uint32_t RandomId();

 protected:
  const ClassicalFileTransferCommandSender& Sender() const;
  // The partner generation's form (legacy below version 3).
  std::shared_ptr<IClassicalFileTransferSerialization> GetSerialization() const;

 private:
  const std::uint32_t operationId_;
  const std::shared_ptr<ParticipantOptionsClassicalFileTransfer> participantOptions_;
  std::atomic<std::int32_t> state_{0};
};

}  // namespace oxdatatransceiver
