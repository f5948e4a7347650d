/*
 * Answers a partner's listing request within StartOperation: the platform's ListDirectory fills a
 * file group, and the result leaves as one reply or one error. When the first try fails and the
 * partner asked for it, the root, named by the empty path, is listed instead. Either way the
 * operation is marked finished before its command is sent.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationServerGetContents.h"

#include <utility>

#include "core/runtime/Logging.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferSerialization.h"
#include "datatransceiver/files/FileGroup.h"

namespace oxdatatransceiver {

ClassicalFileTransferOperationServerGetContents::ClassicalFileTransferOperationServerGetContents(
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, std::uint32_t operationId,
    ClassicalFileTransferPathResolver root, std::string path, bool listRootOnFailure)
    : ClassicalFileTransferOperationServerBase(std::move(options), operationId),
      root_(std::move(root)),
      path_(std::move(path)),
      listRootOnFailure_(listRootOnFailure) {}

int ClassicalFileTransferOperationServerGetContents::StartOperation() {
  std::shared_ptr<FileGroup> group;
  std::int32_t errorType = 0;
  bool listed = ListDirectory(root_, path_, group, errorType);
  if (!listed && listRootOnFailure_) {
    // Dropped together with the first try's group: a type left over from it would fail the check
    // below and turn a good root listing into an error.
    errorType = 0;
    group.reset();
    listed = ListDirectory(root_, std::string(), group, errorType);
  }
  const std::string listedPath = group ? group->GetBasePath() : std::string();
  const std::shared_ptr<IClassicalFileTransferStatusHandlerServer> handler = GetStatusHandler();
  if (listed && errorType == 0) {
    SetFinished();
    const auto reply = CreateCommand<OXCmdClassicalFileTransferReplyGetContents>();
    if (const std::shared_ptr<IClassicalFileTransferSerialization> serialization = GetSerialization())
      serialization->AddFileGroup(*reply, group);
    if (SendCommand(*reply)) {
      if (handler) handler->OnGetContentsSent(listedPath);
    } else {
      oxhelper::LogText(L"SendCommand failed while sending OXCmdFT_Reply_GetDir.", 300);
    }
    return kStarted;
  }
  // A failed listing may leave the type at 0, which is replaced so that the partner and the
  // handler get a real error type.
  if (errorType == 0) errorType = ClassicalFileTransferErrorType::ListingFailed;
  if (handler) handler->OnGetContentsFailed(errorType, listedPath);
  SetFinished();
  if (!SendError(errorType, ClassicalFileTransferErrorCode::AccessDenied, std::string()))
    oxhelper::LogText(L"SendError failed while sending OXCmdClassicalFileTransferError::ErrorType::NoError.", 300);
  return kStarted;
}

}  // namespace oxdatatransceiver
