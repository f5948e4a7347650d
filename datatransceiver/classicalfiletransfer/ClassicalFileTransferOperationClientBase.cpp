/*
 * Shared ground for the client's requests: a fresh random id for each, reading of reply parameters
 * with a default for missing ones, and the handling of a refusal. An operation with errors of its
 * own calls HandleErrorCommand here first and then looks at IsFinished, so that a refusal is not
 * reported a second time as its own failure.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationClientBase.h"

#include <utility>

#include "core/commands/BCommand.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferStatusHandlerClient.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"

namespace oxdatatransceiver {

ClassicalFileTransferOperationClientBase::ClassicalFileTransferOperationClientBase(
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options)
    : ClassicalFileTransferOperation(0, std::move(options)) {}

std::shared_ptr<IClassicalFileTransferStatusHandlerClient> ClassicalFileTransferOperationClientBase::GetStatusHandler()
    const {
  const auto& options = GetParticipantOptions();
  // Null without options, so callers test the handler before each report.
  return options ? options->GetClientStatusHandler() : nullptr;
}

std::uint32_t ClassicalFileTransferOperationClientBase::ReadUInt(const oxhelper::BCommand& command, std::uint8_t id) {
  const auto [width, value] = command.GetParamUInt(id);
  return width != 0 ? value : 0;
}

// A missing type gives -1 rather than 0, which keeps it apart from a sent 0 and from the error
// types the operations compare with.
std::int32_t ClassicalFileTransferOperationClientBase::ErrorTypeOf(const oxhelper::BCommand& command) {
  const auto [width, value] = command.GetParamInt(ClassicalFileTransferParam::ErrorType);
  return width != 0 ? value : -1;
}

std::string ClassicalFileTransferOperationClientBase::ReadPath(const oxhelper::BCommand& command,
                                                               ClassicalFileTransferPathPair pair) {
  return GetClassicalFileTransferPath(command, pair);
}

void ClassicalFileTransferOperationClientBase::HandleErrorCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  // Other types return with the operation still running, for the derived class to judge.
  if (!command || ErrorTypeOf(*command) != ClassicalFileTransferErrorType::Refused) return;
  // Refused: nothing more comes for this request, with a handler or without.
  SetFinished();
  if (const auto handler = GetStatusHandler())
    handler->OnRequestRefused(static_cast<std::int32_t>(ReadUInt(*command, ClassicalFileTransferParam::RefusedRequest)));
}

}  // namespace oxdatatransceiver
