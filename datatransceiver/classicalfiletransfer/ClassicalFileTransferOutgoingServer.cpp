/*
 * Answers the failures that the outgoing transfer meets on the serving side. A local file that
 * cannot be opened or read goes out as an Error command, and the callback hears Undecided;
 * failures raised by the partner are settled here through Decide, with no command sent. A walk
 * failure comes without a callback, so reporting it is all that happens. root_ shortens the path
 * the partner is shown and checks the entries the walk reports.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOutgoingServer.h"

#include <utility>

namespace oxdatatransceiver {

ClassicalFileTransferOutgoingServer::ClassicalFileTransferOutgoingServer(
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, ClassicalFileTransferPathResolver root)
    : ClassicalFileTransferOutgoing(std::move(options), kOutgoingServer), root_(std::move(root)) {}

void ClassicalFileTransferOutgoingServer::HandleOutgoingTransferError_SendFileChunkFailed(
    const std::string& path, std::int32_t errorCode, const ResumeCallback& answer) {
  // A failed read goes out with the same error type as a failed open; only the code can differ.
  HandleOutgoingTransferError_OpenFileFailed(path, errorCode, answer);
}

void ClassicalFileTransferOutgoingServer::HandleOutgoingTransferError_OpenFileFailed(const std::string& path,
                                                                                    std::int32_t errorCode,
                                                                                    const ResumeCallback& answer) {
  const auto error = CreateStreamCommand<OXCmdClassicalFileTransferError>();
  error->AddParamInt(ClassicalFileTransferParam::ErrorType, ClassicalFileTransferErrorType::FileOperationFailed);
  error->AddParamInt(ClassicalFileTransferParam::Result, errorCode);
  // The device's folders above the shared one are not the partner's to see.
  AddClassicalFileTransferPath(*error, ClassicalFileTransferPath::Item, root_.PartnersPath(path));
  // The Error is handed over before the callback runs, so the transfer hears Undecided only after
  // the question has been put.
  SendCommand(*error);
  if (answer) answer(ClassicalFileTransferResumeType::Undecided);
}

// The partner flag is read anew at each call, so a change during the transfer counts from the next
// failure on.
void ClassicalFileTransferOutgoingServer::Decide(const ResumeCallback& answer) const {
  if (!answer) return;
  answer(GetPartnerFlag() != 0 ? ClassicalFileTransferResumeType::Skip : ClassicalFileTransferResumeType::Cancel);
}

void ClassicalFileTransferOutgoingServer::HandleOutgoingTransferError_PartnerFailed(const std::string&, std::int32_t,
                                                                                   const ResumeCallback& answer) {
  Decide(answer);
}

void ClassicalFileTransferOutgoingServer::HandleOutgoingTransferError_FileExists(
    const std::shared_ptr<oxhelper::BCommand>&, const std::string&, const std::string&, const std::shared_ptr<File>&,
    const std::shared_ptr<File>&, std::uint32_t, const ResumeCallback& answer) {
  Decide(answer);
}

void ClassicalFileTransferOutgoingServer::HandleOutgoingTransferError_Error(const std::shared_ptr<oxhelper::BCommand>&,
                                                                           const std::string&,
                                                                           const ResumeCallback& answer) {
  Decide(answer);
}

void ClassicalFileTransferOutgoingServer::HandleOutgoingTransferError_WalkFailed(const std::filesystem::path& path,
                                                                                int errorCode) {
  std::int32_t code = errorCode;
  // Without a usable root no path passes, and every walk failure then goes out as AccessDenied.
  // For an entry outside the root, an error 2 becomes 5, so the partner does not learn the real
  // reason.
  if (!root_.Allows(path.string())) {
    ClassicalFileTransferPathResolver::LogRefused();
    code = ClassicalFileTransferErrorCode::AccessDenied;
  }
  const auto error = CreateStreamCommand<OXCmdClassicalFileTransferError>();
  error->AddParamInt(ClassicalFileTransferParam::ErrorType, ClassicalFileTransferErrorType::ListingFailed);
  error->AddParamInt(ClassicalFileTransferParam::Result, code);
  SendCommand(*error);
}

}  // namespace oxdatatransceiver
