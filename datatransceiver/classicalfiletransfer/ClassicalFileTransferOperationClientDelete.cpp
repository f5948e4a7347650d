/*
 * Asks the partner to delete named entries of one directory and relays its progress to the status
 * handler. One request brings a series of replies with the same id: a start, a report for each
 * entry, and an end. Only the end, an accepted abort, a refusal or a bad path finishes the
 * operation, so it stays in front of the queue meanwhile.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationClientDelete.h"

#include <utility>

#include "core/commands/BCommand.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferSerialization.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferStatusHandlerClient.h"

namespace oxdatatransceiver {

ClassicalFileTransferOperationClientDelete::ClassicalFileTransferOperationClientDelete(
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, std::string directory,
    std::vector<std::string> names)
    : ClassicalFileTransferOperationClientBase(std::move(options)),
      directory_(std::move(directory)),
      names_(std::move(names)) {}

int ClassicalFileTransferOperationClientDelete::StartOperation() {
  const auto request = CreateCommand<OXCmdClassicalFileTransferRequestDelete>();
  if (const auto serialization = GetSerialization()) serialization->AddPathList(*request, names_);
  AddClassicalFileTransferPath(*request, ClassicalFileTransferPath::Directory, directory_);
  return SendCommand(*request) ? kStarted : 0;
}

int ClassicalFileTransferOperationClientDelete::AbortOperation() {
  // CreateCommand puts this operation's id into the Abort, which ties it to the running delete.
  const auto abort = CreateCommand<OXCmdClassicalFileTransferAbort>();
  // If the Abort did not go out, the partner is still deleting: the operation stays unfinished and
  // goes on taking its replies.
  if (!SendCommand(*abort)) return 0;
  SetFinished();
  if (const auto handler = GetStatusHandler()) handler->OnDeleteFinished();
  return 1;
}

ClassicalFileTransferOperation::CommandTypes ClassicalFileTransferOperationClientDelete::GetHandledCommandTypes() const {
  return {ClassicalFileTransferCommandType::Delete, ClassicalFileTransferCommandType::Error};
}

void ClassicalFileTransferOperationClientDelete::HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  // After an abort the end has already been reported, so late replies must not reach the handler.
  if (!command || IsFinished()) return;
  const std::uint32_t state = ReadUInt(*command, ClassicalFileTransferParam::DeleteStatus);
  const auto handler = GetStatusHandler();
  switch (static_cast<ClassicalFileTransferDeleteStatus>(state)) {
    case ClassicalFileTransferDeleteStatus::File:
    case ClassicalFileTransferDeleteStatus::Directory:
      // Files and directories share one report and differ by the IsDirectory flag. The operation
      // stays open, as more entries may follow.
      if (handler)
        handler->OnEntryDeleted(ReadPath(*command, ClassicalFileTransferPath::Item),
                                command->GetParamBool(ClassicalFileTransferParam::IsDirectory).second,
                                ReadUInt(*command, ClassicalFileTransferParam::Result));
      return;
    case ClassicalFileTransferDeleteStatus::Started:
      if (handler) handler->OnDeleteStarted();
      return;
    case ClassicalFileTransferDeleteStatus::Ended:
      SetFinished();
      if (handler) handler->OnDeleteFinished();
      return;
    // A state that is not known changes nothing. A missing one reads as 0 and is judged like a
    // sent 0.
    default:
      return;
  }
}

void ClassicalFileTransferOperationClientDelete::HandleErrorCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  ClassicalFileTransferOperationClientBase::HandleErrorCommand(command);
  // A refusal was dealt with by the base. Of the other types only a bad path ends the delete.
  if (!command || IsFinished() || ErrorTypeOf(*command) != ClassicalFileTransferErrorType::BadPath) return;
  SetFinished();
  if (const auto handler = GetStatusHandler()) handler->OnRequestInvalid();
}

}  // namespace oxdatatransceiver
