/*
 * Requests the listing of a partner's directory and hands the resulting file group to the status
 * handler. StartOperation sends the normalised path, and HandleCommand lets the partner's
 * serialization decode the reply. The operation ends with the first reply, whether its content can
 * be used or not.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationClientGetContents.h"

#include <utility>

#include "core/commands/BCommand.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferSerialization.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferStatusHandlerClient.h"
#include "datatransceiver/files/FileGroup.h"

namespace oxdatatransceiver {

ClassicalFileTransferOperationClientGetContents::ClassicalFileTransferOperationClientGetContents(
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, std::string path, std::uint8_t flag)
    : ClassicalFileTransferOperationClientBase(std::move(options)), path_(std::move(path)), flag_(flag) {}

// Marks the path as a directory by a trailing separator: "C:/data" becomes "C:/data/", while
// "C:/data/", "/" and "" stay as they are. The test for empty has to come before back(), which is
// undefined on an empty string.
std::string ClassicalFileTransferOperationClientGetContents::RequestPath(const std::string& path) {
  if (path.empty() || path == "/" || path == "\\") return path;
  const char last = path.back();
  if (last == '/' || last == '\\') return path;
  return path + "/";
}

int ClassicalFileTransferOperationClientGetContents::StartOperation() {
  const auto request = CreateCommand<OXCmdClassicalFileTransferRequestGetContents>();
  request->AddParamByte(ClassicalFileTransferParam::ListRootOnFailure, flag_);
  AddClassicalFileTransferPath(*request, ClassicalFileTransferPath::Directory, RequestPath(path_));
  return SendCommand(*request) ? kStarted : 0;
}

ClassicalFileTransferOperation::CommandTypes ClassicalFileTransferOperationClientGetContents::GetHandledCommandTypes()
    const {
  return {ClassicalFileTransferCommandType::GetContents, ClassicalFileTransferCommandType::Error};
}

void ClassicalFileTransferOperationClientGetContents::HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command) return;
  // Finished before the checks below, so that a reply which cannot be used still frees the queue.
  SetFinished();
  // A reply with another protocol value, or with none (read as 0), is dropped without a call to
  // the handler.
  if (ReadUInt(*command, ClassicalFileTransferParam::ProtocolValue) !=
      static_cast<std::uint32_t>(kClassicalFileTransferProtocolValue))
    return;
  const auto handler = GetStatusHandler();
  const auto serialization = GetSerialization();
  if (!handler || !serialization) return;
  const std::shared_ptr<FileGroup> group = serialization->GetFileGroup(*command);
  // An empty root is a group with neither files nor a base path. The handler then gets two calls,
  // this one and the normal one with the empty group.
  if (group->GetFileCount() == 0 && group->GetBasePath().empty()) handler->OnEmptyRootListing();
  handler->OnContentsReceived(group);
}

void ClassicalFileTransferOperationClientGetContents::HandleErrorCommand(
    const std::shared_ptr<oxhelper::BCommand>& command) {
  ClassicalFileTransferOperationClientBase::HandleErrorCommand(command);
  if (!command || IsFinished()) return;
  const std::int32_t type = ErrorTypeOf(*command);
  // Only these two types mean that the listing failed. Any other leaves the operation waiting for
  // its reply.
  if (type != ClassicalFileTransferErrorType::ListingFailed && type != ClassicalFileTransferErrorType::EmptyDirectoryPath)
    return;
  SetFinished();
  if (const auto handler = GetStatusHandler()) handler->OnContentsFailed();
}

}  // namespace oxdatatransceiver
