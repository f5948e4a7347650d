/*
 * Creates a single directory for a partner and replies with the outcome. StartOperation turns away
 * an empty or unresolvable path at once and otherwise asks for permission; OnAllowed does the
 * work, on whichever thread the answer arrives. Each ending marks the operation finished before
 * its reply is sent. The immediate endings leave the popping to the queue's check after the start,
 * while OnAllowed calls MoveQueueOn itself.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationServerCreateDirectory.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileController.h"
#include "datatransceiver/files/FileHelpers.h"

namespace oxdatatransceiver {

ClassicalFileTransferOperationServerCreateDirectory::ClassicalFileTransferOperationServerCreateDirectory(
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, std::uint32_t operationId,
    ClassicalFileTransferPathResolver root, std::string path)
    : ClassicalFileTransferOperationServerBase(std::move(options), operationId),
      root_(std::move(root)),
      path_(std::move(path)),
      fullPath_(root_.Join(path_)) {}

int ClassicalFileTransferOperationServerCreateDirectory::StartOperation() {
  if (path_.empty()) {
    SetFinished();
    return SendError(ClassicalFileTransferErrorType::EmptyDirectoryPath, ClassicalFileTransferErrorCode::AccessDenied,
                     fullPath_)
               ? kStarted
               : 0;
  }
  if (!root_.ResolveEntry(fullPath_)) {
    ClassicalFileTransferPathResolver::LogRefused();
    SetFinished();
    SendError(ClassicalFileTransferErrorType::CreateDirectoryFailed, ClassicalFileTransferErrorCode::AccessDenied,
              fullPath_);
    // Reported as started although it failed: the operation is already finished, so the queue pops
    // it right after this return.
    return kStarted;
  }
  const std::string fullPath = fullPath_;
  IsOperationAllowed(
      [fullPath](const std::shared_ptr<IClassicalFileTransferStatusHandlerServer>& handler,
                 ClassicalFileTransferServerAnswer answer) { handler->QueryCreateDirectory(fullPath, std::move(answer)); },
      BindResult(&ClassicalFileTransferOperationServerCreateDirectory::OnAllowed));
  return kStarted;
}

// `code` stays 0 only when the directory was made, and it alone selects the reply: 0 gives the
// confirmation, anything else an error carrying that code.
void ClassicalFileTransferOperationServerCreateDirectory::OnAllowed(bool allowed) {
  if (!allowed) {
    SetFinished();
    SendRefusal(ClassicalFileTransferRefusedRequest::CreateDirectory);
    MoveQueueOn();
    return;
  }
  std::int32_t code = 0;
  // Judged again: the answer may come long after the request.
  const std::optional<std::string> target = root_.ResolveEntry(fullPath_);
  if (!target) {
    ClassicalFileTransferPathResolver::LogRefused();
    code = ClassicalFileTransferErrorCode::AccessDenied;
  } else if (IsDirectory(*target) == 1) {
    code = ClassicalFileTransferErrorCode::AlreadyExists;
  } else {
    std::error_code error;
    // create_directory returns false without an error when the directory already exists, so one
    // that appeared since the check above ends as AccessDenied. A missing parent or a plain file
    // of that name does too.
    if (!std::filesystem::create_directory(*target, error) || error) {
      code = ClassicalFileTransferErrorCode::AccessDenied;
    } else if (const auto handler = GetStatusHandler()) {
      handler->OnDirectoryHandled(FileController::GetFileInfo(*target, path_), root_.GetRootText(), true);
    }
  }
  SetFinished();
  if (code != 0) {
    SendError(ClassicalFileTransferErrorType::CreateDirectoryFailed, code, fullPath_);
  } else {
    const auto reply = CreateCommand<OXCmdClassicalFileTransferReplyCreateDirectory>();
    AddClassicalFileTransferPath(*reply, ClassicalFileTransferPath::Target, fullPath_);
    SendCommand(*reply);
  }
  // Needed because the answer may come long after the start returned, when the queue's own check
  // has passed.
  MoveQueueOn();
}

}  // namespace oxdatatransceiver
