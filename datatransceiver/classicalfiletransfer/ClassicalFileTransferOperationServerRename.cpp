/*
 * Renames one entry for a partner in two stages: StartOperation checks the request and asks for
 * permission, and OnAllowed does the rename once the answer is in. Both full paths are fixed at
 * construction, and every step works from them. Each way out of OnAllowed marks the operation
 * finished, sends its answer and only then moves the queue on.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationServerRename.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/files/FileHelpers.h"

namespace oxdatatransceiver {

// The initialisers build on one another, so the members' declaration order matters: root_ gives
// directory_, which with oldName_ gives oldPath_. They read the members, not the parameters, since
// root and oldName have been moved from by then.
ClassicalFileTransferOperationServerRename::ClassicalFileTransferOperationServerRename(
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, std::uint32_t operationId,
    ClassicalFileTransferPathResolver root, std::string path, std::string oldName, std::string newName)
    : ClassicalFileTransferOperationServerBase(std::move(options), operationId),
      root_(std::move(root)),
      oldName_(std::move(oldName)),
      directory_(root_.Join(path)),
      oldPath_(AppendPath(directory_, oldName_)),
      newPath_(AppendPath(directory_, newName)) {}

bool ClassicalFileTransferOperationServerRename::Confined() const {
  if (root_.ResolveEntry(oldPath_) && root_.ResolveEntry(newPath_)) return true;
  ClassicalFileTransferPathResolver::LogRefused();
  return false;
}

int ClassicalFileTransferOperationServerRename::StartOperation() {
  // Tested before the confinement check, so that an empty old name gets AccessDenied as its code
  // and not InvalidName.
  if (oldName_.empty()) {
    SetFinished();
    return SendError(ClassicalFileTransferErrorType::BadPath, ClassicalFileTransferErrorCode::AccessDenied, oldPath_)
               ? kStarted
               : 0;
  }
  if (!Confined()) {
    SetFinished();
    SendError(ClassicalFileTransferErrorType::BadPath, ClassicalFileTransferErrorCode::InvalidName, std::string());
    return kStarted;
  }
  // Copied into the query's closure, which then does not depend on this object's lifetime.
  const std::string oldPath = oldPath_;
  const std::string newPath = newPath_;
  IsOperationAllowed(
      [oldPath, newPath](const std::shared_ptr<IClassicalFileTransferStatusHandlerServer>& handler,
                         ClassicalFileTransferServerAnswer answer) {
        handler->QueryRename(oldPath, newPath, std::move(answer));
      },
      BindResult(&ClassicalFileTransferOperationServerRename::OnAllowed));
  return kStarted;
}

void ClassicalFileTransferOperationServerRename::OnAllowed(bool allowed) {
  if (!allowed) {
    SetFinished();
    SendRefusal(ClassicalFileTransferRefusedRequest::Rename);
    MoveQueueOn();
    return;
  }
  // Judged again: the answer may come long after the request.
  const std::optional<std::string> from = root_.ResolveEntry(oldPath_);
  const std::optional<std::string> to = root_.ResolveEntry(newPath_);
  if (!from || !to) {
    ClassicalFileTransferPathResolver::LogRefused();
    SetFinished();
    SendError(ClassicalFileTransferErrorType::BadPath, ClassicalFileTransferErrorCode::InvalidName, std::string());
    MoveQueueOn();
    return;
  }
  // Works on the paths just resolved, while the replies and the handler get the joined ones.
  if (std::rename(from->c_str(), to->c_str()) != 0) {
    // Saved at once, since the calls that follow may change errno.
    const int error = errno;
    SetFinished();
    SendError(ClassicalFileTransferErrorType::FileOperationFailed, error, oldPath_);
    MoveQueueOn();
    return;
  }
  // Asked of the new path, because the entry has left the old one. Any result other than 1 counts
  // as not a directory.
  const bool isDirectory = IsDirectory(*to) == 1;
  if (const auto handler = GetStatusHandler()) handler->OnRenamed(oldPath_, newPath_, isDirectory);
  SetFinished();
  const auto reply = CreateCommand<OXCmdClassicalFileTransferReplyRename>();
  reply->AddParamBool(ClassicalFileTransferParam::IsDirectory, isDirectory);
  AddClassicalFileTransferPath(*reply, ClassicalFileTransferPath::OldName, oldPath_);
  AddClassicalFileTransferPath(*reply, ClassicalFileTransferPath::NewName, newPath_);
  SendCommand(*reply);
  MoveQueueOn();
}

}  // namespace oxdatatransceiver
