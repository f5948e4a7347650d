/*
 * Gives an operation its id, routes its incoming commands and provides the way out for its
 * outgoing ones. ProcessCommand passes Error commands to one handler and the other accepted types
 * to another. Sending goes through the participant options' sender, or through a detached one that
 * refuses each command, so callers need no null check.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperation.h"

#include <utility>

#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferSerialization.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"
#include "encryption/crypto/RandomSource.h"

namespace oxdatatransceiver {
namespace {

// 0 asks for a random id; any other value is kept.
std::uint32_t OperationIdOrRandom(std::uint32_t operationId) {
  return operationId != 0 ? operationId : ClassicalFileTransferOperation::RandomId();
}

// The sender of an operation without options: it stamps and sends nothing
// anywhere.
const ClassicalFileTransferCommandSender& DetachedSender() {
  // Built on first use and then shared. With null options its Send finds no socket and returns
  // false.
  static const ClassicalFileTransferCommandSender sender(nullptr);
  return sender;
}

}  // namespace

std::uint32_t ClassicalFileTransferOperation::RandomId() {
  std::uint8_t bytes[4] = {};
  oxencrypt::FillRandomBytes(bytes, sizeof bytes);
  // The first byte is the lowest: 01 02 00 00 gives 0x201, or 513. The casts keep the shift by 24
  // out of a signed int's sign bit.
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

ClassicalFileTransferOperation::ClassicalFileTransferOperation(
    std::uint32_t operationId, std::shared_ptr<ParticipantOptionsClassicalFileTransfer> participantOptions)
    : operationId_(OperationIdOrRandom(operationId)), participantOptions_(std::move(participantOptions)) {}

ClassicalFileTransferOperation::~ClassicalFileTransferOperation() = default;

void ClassicalFileTransferOperation::ProcessCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command) return;
  const std::uint8_t type = command->GetCommandType();
  // Error commands pass this filter too, so an operation must list that type to receive them.
  if (GetHandledCommandTypes().count(type) == 0) return;
  if (type == ClassicalFileTransferCommandType::Error)
    HandleErrorCommand(command);
  else
    HandleCommand(command);
}

bool ClassicalFileTransferOperation::SendCommand(oxhelper::BCommand& command) const {
  return Sender().Send(command);
}

const ClassicalFileTransferCommandSender& ClassicalFileTransferOperation::Sender() const {
  if (participantOptions_ && participantOptions_->GetCommandSender()) return *participantOptions_->GetCommandSender();
  return DetachedSender();
}

std::shared_ptr<IClassicalFileTransferSerialization> ClassicalFileTransferOperation::GetSerialization() const {
  return participantOptions_ ? participantOptions_->GetSerialization() : nullptr;
}

}  // namespace oxdatatransceiver
