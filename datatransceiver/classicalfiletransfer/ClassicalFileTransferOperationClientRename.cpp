/*
 * Asks the partner to rename one entry and reports the outcome. The request carries the directory
 * and both names as separate path parameters, and the reply's own names, not the stored ones, go
 * to the handler. Failures part into three: refused (dealt with by the base), invalid path, and a
 * file operation that failed with a code.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationClientRename.h"

#include <utility>

#include "core/commands/BCommand.h"
#include "core/runtime/StringConversion.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferStatusHandlerClient.h"

namespace oxdatatransceiver {

// The wide names are converted once here, so StartOperation treats them like the directory, as
// narrow strings.
ClassicalFileTransferOperationClientRename::ClassicalFileTransferOperationClientRename(
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, std::string directory,
    const std::wstring& oldName, const std::wstring& newName)
    : ClassicalFileTransferOperationClientBase(std::move(options)),
      directory_(std::move(directory)),
      oldName_(oxhelper::WStringToString(oldName)),
      newName_(oxhelper::WStringToString(newName)) {}

int ClassicalFileTransferOperationClientRename::StartOperation() {
  const auto request = CreateCommand<OXCmdClassicalFileTransferRequestRename>();
  AddClassicalFileTransferPath(*request, ClassicalFileTransferPath::Directory, directory_);
  AddClassicalFileTransferPath(*request, ClassicalFileTransferPath::OldName, oldName_);
  AddClassicalFileTransferPath(*request, ClassicalFileTransferPath::NewName, newName_);
  return SendCommand(*request) ? kStarted : 0;
}

ClassicalFileTransferOperation::CommandTypes ClassicalFileTransferOperationClientRename::GetHandledCommandTypes() const {
  return {ClassicalFileTransferCommandType::Rename, ClassicalFileTransferCommandType::Error};
}

void ClassicalFileTransferOperationClientRename::HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command) return;
  // Finished even when there is no handler to tell, since the partner answers a rename once.
  SetFinished();
  const auto handler = GetStatusHandler();
  if (!handler) return;
  handler->OnRenamed(ReadPath(*command, ClassicalFileTransferPath::OldName),
                     ReadPath(*command, ClassicalFileTransferPath::NewName),
                     command->GetParamBool(ClassicalFileTransferParam::IsDirectory).second);
}

void ClassicalFileTransferOperationClientRename::HandleErrorCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  ClassicalFileTransferOperationClientBase::HandleErrorCommand(command);
  if (!command || IsFinished()) return;
  const std::int32_t type = ErrorTypeOf(*command);
  // The two types that end a rename. Others return before SetFinished, so the reply can still
  // come.
  if (type != ClassicalFileTransferErrorType::BadPath && type != ClassicalFileTransferErrorType::FileOperationFailed)
    return;
  SetFinished();
  const auto handler = GetStatusHandler();
  if (!handler) return;
  // A bad path has no code to show. A failed file operation passes its number as text, so 5
  // becomes L"5" and a missing code L"0".
  if (type == ClassicalFileTransferErrorType::BadPath)
    handler->OnRequestInvalid();
  else
    handler->OnRenameFailed(std::to_wstring(ReadUInt(*command, ClassicalFileTransferParam::Result)));
}

}  // namespace oxdatatransceiver
