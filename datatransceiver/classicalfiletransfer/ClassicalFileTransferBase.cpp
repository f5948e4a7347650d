/*
 * Gives a transfer object its access to the partner through the shared options, with 0, null or a
 * sender built on nullptr standing in when the options are absent. SendCommand and the header's
 * CreateCommand both go through Sender(), so a command is stamped and sent by the same rule.
 * DispatchResume passes an answer to the commands service instead of calling it on the caller's
 * thread.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferBase.h"

#include <utility>

#include "datatransceiver/DataTransceiverCommandsService.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferSerialization.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"

namespace oxdatatransceiver {

namespace {

// The sender of a transfer object without options: it sends nothing.
const ClassicalFileTransferCommandSender& NoSender() {
  static const ClassicalFileTransferCommandSender sender(nullptr);
  return sender;
}

}  // namespace

ClassicalFileTransferBase::ClassicalFileTransferBase(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options,
                                                     std::int32_t kind)
    : options_(std::move(options)), kind_(kind) {}

ClassicalFileTransferBase::~ClassicalFileTransferBase() = default;

std::uint8_t ClassicalFileTransferBase::GetPartnerFlag() const { return options_ ? options_->GetPartnerFlag() : 0; }

std::shared_ptr<IClassicalFileTransferSerialization> ClassicalFileTransferBase::GetSerialization() const {
  return options_ ? options_->GetSerialization() : nullptr;
}

bool ClassicalFileTransferBase::SendCommand(oxhelper::BCommand& command) const { return Sender().Send(command); }

const ClassicalFileTransferCommandSender& ClassicalFileTransferBase::Sender() const {
  // Options without a sender are treated like no options at all, so callers get a usable reference
  // either way and need no null check.
  if (options_ && options_->GetCommandSender()) return *options_->GetCommandSender();
  return NoSender();
}

std::shared_ptr<oxhelper::CEvent> ClassicalFileTransferBase::GetOperationEvent() const {
  const std::shared_ptr<DataTransceiverCommandsService> service = options_ ? options_->GetCommandsService() : nullptr;
  // Null when either the options or the service is absent, so a caller must test the event before
  // using it.
  return service ? service->GetInterruptEvent() : nullptr;
}

void ClassicalFileTransferBase::DispatchResume(const std::weak_ptr<ClassicalFileTransferBase>& self,
                                               const ResumeCallback& answer, ClassicalFileTransferResumeType type) {
  const std::shared_ptr<ClassicalFileTransferBase> object = self.lock();
  if (!object || !answer) return;
  const std::shared_ptr<DataTransceiverCommandsService> service =
      object->options_ ? object->options_->GetCommandsService() : nullptr;
  if (!service) return;
  // The task captures the weak pointer and not `object`, so a queued answer does not prolong the
  // object's life; that is why it is locked again when the task runs.
  service->Post([self, answer, type] {
    if (self.lock()) answer(type);
  });
}

}  // namespace oxdatatransceiver
