#pragma once
// The transfer object of a transfer operation: what is particular to the
// side and the direction of a transfer (the sink or source, the commands
// that announce entries, the reactions to conflicts and errors). The
// operation writes its id into it; every command it builds carries that id
// (parameter 36) and goes out through the partner's command sender.
//
// Kinds: 0 incoming client, 1 outgoing client, 2 incoming server, 3
// outgoing server; fixed at construction.
//
// Threads: the id is atomic; the rest does not change after construction.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommandSender.h"

namespace oxhelper {
class CEvent;
}

namespace oxdatatransceiver {

class IClassicalFileTransferSerialization;
class ParticipantOptionsClassicalFileTransfer;

class ClassicalFileTransferBase {
 public:
  using ResumeCallback = std::function<void(ClassicalFileTransferResumeType)>;

  static constexpr std::int32_t kIncomingClient = 0;
  static constexpr std::int32_t kOutgoingClient = 1;
  static constexpr std::int32_t kIncomingServer = 2;
  static constexpr std::int32_t kOutgoingServer = 3;

  ClassicalFileTransferBase(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, std::int32_t kind);
  ClassicalFileTransferBase(const ClassicalFileTransferBase&) = delete;
  ClassicalFileTransferBase& operator=(const ClassicalFileTransferBase&) = delete;
  virtual ~ClassicalFileTransferBase();

  void SetOperationId(std::uint32_t id) { operationId_.store(id); }
  std::uint32_t GetOperationId() const { return operationId_.load(); }
  std::int32_t GetTransferKind() const { return kind_; }
  std::uint8_t GetPartnerFlag() const;
  // The partner generation's form (legacy below version 3).
  std::shared_ptr<IClassicalFileTransferSerialization> GetSerialization() const;
  const std::shared_ptr<ParticipantOptionsClassicalFileTransfer>& GetParticipantOptions() const { return options_; }

  // Through the partner's command sender; true when it was sent.
  bool SendCommand(oxhelper::BCommand& command) const;
  // A new command of the kind with its envelope and parameter 36 = the
  // operation id (Abort, Error, PublishNewDirectory, PublishNewFile and the
  // transfer replies).
  template <class Kind>
  std::shared_ptr<Kind> CreateCommand() const {
    return CreateClassicalFileTransferCommand<Kind>(Sender(), GetOperationId());
  }

  // The commands service's operation event (an Abort arriving sets it), to
  // cut a checksum short; empty without a service.
  std::shared_ptr<oxhelper::CEvent> GetOperationEvent() const;
  // The answer runs on the commands service's worker, the object held
  // weakly: an answer after it has gone, or without a service, is dropped.
  static void DispatchResume(const std::weak_ptr<ClassicalFileTransferBase>& self, const ResumeCallback& answer,
                             ClassicalFileTransferResumeType type);

 private:
  const ClassicalFileTransferCommandSender& Sender() const;

  const std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options_;
  const std::int32_t kind_;
  std::atomic<std::uint32_t> operationId_{0};
};

}  // namespace oxdatatransceiver
