/*
 * Asks the partner to create one directory and turns whatever comes back into a single result call
 * with a path and a code. StartOperation sends the request, and then either HandleCommand or
 * HandleErrorCommand finishes the operation. Both report the path from the partner's command, not
 * the stored path_.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationClientCreateDirectory.h"

#include <utility>

#include "core/commands/BCommand.h"
#include "core/runtime/StringConversion.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferStatusHandlerClient.h"

namespace oxdatatransceiver {

namespace {

// The reply's path: parameter 25 (UTF-16).
std::string ClassicalFileTransferOperationClientCreateDirectoryPath(const oxhelper::BCommand& command) {
  // Unlike ReadPath, this does not look for the UTF-8 parameter of the pair.
  return oxhelper::WStringToString(command.GetParamString(ClassicalFileTransferPath::Target.utf16).second);
}

}  // namespace

ClassicalFileTransferOperationClientCreateDirectory::ClassicalFileTransferOperationClientCreateDirectory(
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, std::string path)
    : ClassicalFileTransferOperationClientBase(std::move(options)), path_(std::move(path)) {}

int ClassicalFileTransferOperationClientCreateDirectory::StartOperation() {
  const auto request = CreateCommand<OXCmdClassicalFileTransferRequestCreateDirectory>();
  AddClassicalFileTransferPath(*request, ClassicalFileTransferPath::Target, path_);
  return SendCommand(*request) ? kStarted : 0;
}

ClassicalFileTransferOperation::CommandTypes
ClassicalFileTransferOperationClientCreateDirectory::GetHandledCommandTypes() const {
  return {ClassicalFileTransferCommandType::CreateDirectory, ClassicalFileTransferCommandType::Error};
}

void ClassicalFileTransferOperationClientCreateDirectory::HandleCommand(
    const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command) return;
  SetFinished();
  // The reply carries no code that is read here: its arrival alone means success, reported as 0.
  if (const auto handler = GetStatusHandler())
    handler->OnDirectoryCreateResult(ClassicalFileTransferOperationClientCreateDirectoryPath(*command), 0);
}

void ClassicalFileTransferOperationClientCreateDirectory::HandleErrorCommand(
    const std::shared_ptr<oxhelper::BCommand>& command) {
  ClassicalFileTransferOperationClientBase::HandleErrorCommand(command);
  // The base has finished the operation if the request was refused, and has reported that. Going
  // on would give the handler a second result.
  if (!command || IsFinished()) return;
  // No error type is singled out: one with a missing type (-1) ends the operation too, with the
  // code the command carries, or 0 when it has none.
  SetFinished();
  if (const auto handler = GetStatusHandler())
    handler->OnDirectoryCreateResult(ClassicalFileTransferOperationClientCreateDirectoryPath(*command),
                                     ReadUInt(*command, ClassicalFileTransferParam::Result));
}

}  // namespace oxdatatransceiver
