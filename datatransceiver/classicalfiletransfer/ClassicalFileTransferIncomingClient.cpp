/*
 * Settles, on the downloading side, what becomes of a file that cannot simply be written. Either
 * the code answers Skip by itself, calling `answer` directly, or it puts a question to the status
 * handler with a callback wrapped by Dispatched, so that the reply travels through DispatchResume.
 * The handler is held weakly and looked up for each question, so one that has gone away also leads
 * to Skip. Finishing and cancelling both send an Abort command, told apart by its flag byte.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferIncomingClient.h"

#include <cerrno>
#include <utility>

#include <boost/format.hpp>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferStatusHandlerClient.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileDataSinkFileListDarwin.h"
#include "datatransceiver/files/FileHelpers.h"

namespace oxdatatransceiver {

// `options` is copied into the base rather than moved, because the next initialiser still reads
// it.
ClassicalFileTransferIncomingClient::ClassicalFileTransferIncomingClient(
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options)
    : ClassicalFileTransferIncoming(options, kIncomingClient),
      statusHandler_(options ? options->GetClientStatusHandler() : nullptr) {}

std::shared_ptr<IClassicalFileTransferStatusHandlerClient> ClassicalFileTransferIncomingClient::GetStatusHandler()
    const {
  return statusHandler_.lock();
}

// The callback copies `answer` but holds this object weakly, so a question left open does not by
// itself keep the transfer object alive. weak_from_this gives a usable pointer only when a
// shared_ptr owns the object.
ClassicalFileTransferBase::ResumeCallback ClassicalFileTransferIncomingClient::Dispatched(const ResumeCallback& answer) {
  const std::weak_ptr<ClassicalFileTransferBase> self = weak_from_this();
  return [self, answer](ClassicalFileTransferResumeType type) { DispatchResume(self, answer, type); };
}

void ClassicalFileTransferIncomingClient::HandleIncomingTransferNewFile_FileExists(
    const std::shared_ptr<oxhelper::BCommand>& command, const std::string& targetPath, const std::string& sourcePath,
    const std::shared_ptr<File>& announced, const std::shared_ptr<File>& existing, const ResumeCallback& answer) {
  // 0 means "no sum" on both sides, so two zeros must not count as a match. If the partner
  // announces 0, nothing is computed here and both stay 0; if it announces 0x1234 and the local
  // file also yields 0x1234, the file is skipped.
  std::uint32_t localCrc = 0;
  std::uint32_t partnerCrc = 0;
  if (IsCrcCheckEnabled() && command) {
    const auto [width, crc] = command->GetParamUInt(ClassicalFileTransferParam::Crc);
    if (width == 0) {
      oxhelper::LogText(L"ClassicalFileTransferIncomingClient::HandleIncomingTransferNewFile_FileExists: CRC is not set",
                        300);
    } else if (crc != 0) {
      partnerCrc = crc;
      const auto sink = GetSink();
      if (sink && existing) {
        const Crc32Result result = sink->ComputeCrc32(GetOperationEvent(), existing->GetSize());
        // A sum an Abort cut short is no check value.
        if (result.complete) localCrc = result.value;
      }
    }
  }
  const auto handler = GetStatusHandler();
  // Both numbers must be 0: an announced file of size 0 with 0 bytes transferred is answered with
  // Skip, whatever the size of the existing file.
  const bool emptyAnnounced = announced && announced->GetSize() == 0 && announced->GetTransferredSize() == 0;
  if ((localCrc != 0 && localCrc == partnerCrc) || emptyAnnounced) {
    answer(ClassicalFileTransferResumeType::Skip);
    if (handler) handler->OnFileExistsResolved(targetPath, GetTransferKind());
    return;
  }
  if (!handler) {
    answer(ClassicalFileTransferResumeType::Skip);
    return;
  }
  // Without an announced or existing File the handler still gets the question, with 0 for the
  // sizes and empty text for the times.
  handler->QueryFileExists(GetFileNamePart(targetPath), announced ? announced->GetSize() : 0,
                           announced ? announced->GetTransferredSize() : 0,
                           announced ? announced->GetLastWriteTime().GetText() : std::wstring(),
                           existing ? existing->GetLastWriteTime().GetText() : std::wstring(),
                           GetDirectoryPart(sourcePath), GetDirectoryPart(targetPath), Dispatched(answer));
}

void ClassicalFileTransferIncomingClient::AskFileAccess(const std::string& targetPath, const ResumeCallback& answer) {
  // errno is read before anything else, since later calls may overwrite it. It belongs to the
  // calling thread, so this must run on the thread where the file operation failed, with no other
  // system call in between.
  const int systemError = errno;
  const auto handler = GetStatusHandler();
  if (!handler) {
    answer(ClassicalFileTransferResumeType::Skip);
    return;
  }
  handler->QueryFileAccessFailed(0, targetPath, systemError, GetPartnerFlag(), Dispatched(answer));
}

void ClassicalFileTransferIncomingClient::HandleIncomingTransferError_CreateFileFailed(const std::string& targetPath,
                                                                                      const ResumeCallback& answer) {
  AskFileAccess(targetPath, answer);
}

void ClassicalFileTransferIncomingClient::HandleIncomingTransferError_WriteFailed(const std::string& targetPath,
                                                                                 const ResumeCallback& answer) {
  AskFileAccess(targetPath, answer);
}

void ClassicalFileTransferIncomingClient::HandleIncomingTransferError_Error(
    const std::shared_ptr<oxhelper::BCommand>& command, const ResumeCallback& answer) {
  const auto handler = GetStatusHandler();
  if (!handler || !command) {
    answer(ClassicalFileTransferResumeType::Skip);
    return;
  }
  const auto sink = GetSink();
  // The command's own item path wins as the name; otherwise the name is the last part of the
  // sink's current path, for example "b.txt" for "/a/b.txt". The directory comes from the sink in
  // either case.
  const std::string target = sink ? sink->GetCurrentFilePath() : std::string();
  const std::string name = command->HasParam(ClassicalFileTransferPath::Item.utf8)
                               ? command->GetParamStringA(ClassicalFileTransferPath::Item.utf8).second
                               : GetFileNamePart(target);
  // A width of 0 means the parameter is absent, and the handler is then told 0 for it.
  const auto [typeWidth, errorType] = command->GetParamInt(ClassicalFileTransferParam::ErrorType);
  const auto [codeWidth, errorCode] = command->GetParamInt(ClassicalFileTransferParam::Result);
  handler->QueryTransferError(name, GetDirectoryPart(target), typeWidth != 0 ? errorType : 0,
                              codeWidth != 0 ? errorCode : 0, Dispatched(answer));
}

int ClassicalFileTransferIncomingClient::SendAbort(std::uint8_t flag) {
  const auto abort = CreateCommand<OXCmdClassicalFileTransferAbort>();
  abort->AddParamByte(ClassicalFileTransferParam::AbortFlag, flag);
  // 1 means that the socket took the command, not that the partner has acted on it.
  return SendCommand(*abort) ? 1 : 0;
}

int ClassicalFileTransferIncomingClient::SendTransferFinished() { return SendAbort(0); }

int ClassicalFileTransferIncomingClient::SendTransferCancelled() { return SendAbort(1); }

}  // namespace oxdatatransceiver
