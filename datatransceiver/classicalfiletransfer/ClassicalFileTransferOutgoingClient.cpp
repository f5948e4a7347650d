/*
 * Decides, for a client that sends files, how to go on after a failure or when a file already
 * exists at the partner, asking the device's status handler where the case is not clear. An answer
 * travels back through nested callbacks: Dispatched hands it to DispatchResume, a continuation
 * tells the partner in an Error command, and then the caller's own callback runs. This object and
 * the handler are held weakly, because an answer may come after either is gone. When there is no
 * handler to ask, the answer is Skip.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOutgoingClient.h"

#include <utility>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferStatusHandlerClient.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileDataSourceFileListDarwin.h"
#include "datatransceiver/files/FileHelpers.h"

namespace oxdatatransceiver {

// The options are copied into the base, not moved, because the next initializer reads them again
// to find the handler.
ClassicalFileTransferOutgoingClient::ClassicalFileTransferOutgoingClient(
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options)
    : ClassicalFileTransferOutgoing(options, kOutgoingClient),
      statusHandler_(options ? options->GetClientStatusHandler() : nullptr) {}

std::shared_ptr<IClassicalFileTransferStatusHandlerClient> ClassicalFileTransferOutgoingClient::GetStatusHandler()
    const {
  // Null once the handler is gone, so each caller tests the result, and takes it anew for each
  // event.
  return statusHandler_.lock();
}

ClassicalFileTransferBase::ResumeCallback ClassicalFileTransferOutgoingClient::Dispatched(const ResumeCallback& answer) {
  // The handler may keep this callback for as long as its question is open; the weak pointer keeps
  // that from prolonging the life of the transfer object.
  const std::weak_ptr<ClassicalFileTransferBase> self = weak_from_this();
  return [self, answer](ClassicalFileTransferResumeType type) { DispatchResume(self, answer, type); };
}

// Wraps the caller's answer so that the partner hears the decision first. With tag 5 and Resume,
// the partner gets an Error command with tag 5 and Resume, and then the answer runs with Resume.
ClassicalFileTransferBase::ResumeCallback ClassicalFileTransferOutgoingClient::AnswerContinuation(
    std::optional<std::uint32_t> acknowledgeTag, const ResumeCallback& answer) {
  const std::weak_ptr<ClassicalFileTransferOutgoingClient> weak = weak_from_this();
  return [weak, acknowledgeTag, answer](ClassicalFileTransferResumeType type) {
    ClassicalFileTransferResumeType result = type;
    if (const auto self = weak.lock()) {
      const auto error = self->CreateStreamCommand<OXCmdClassicalFileTransferError>();
      if (acknowledgeTag) error->AddParamUInt(ClassicalFileTransferParam::AcknowledgeTag, *acknowledgeTag);
      error->AddParamInt(ClassicalFileTransferParam::ResumeType, static_cast<std::int32_t>(type));
      // If the partner could not be told, the two sides would disagree about the file, so the
      // answer becomes GiveUp whatever was chosen.
      if (!self->SendCommand(*error)) result = ClassicalFileTransferResumeType::GiveUp;
    }
    // Runs even when the transfer object is gone; nothing was sent then, and the type passes on
    // unchanged.
    if (answer) answer(result);
  };
}

void ClassicalFileTransferOutgoingClient::HandleOutgoingTransferError_SendFileChunkFailed(
    const std::string& path, std::int32_t errorCode, const ResumeCallback& answer) {
  const std::weak_ptr<ClassicalFileTransferOutgoingClient> weak = weak_from_this();
  // Puts the same question as a failed open. The difference lies in the callback, which sends the
  // partner the error and the decision before the caller's answer runs.
  HandleOutgoingTransferError_OpenFileFailed(
      path, errorCode, [weak, path, errorCode, answer](ClassicalFileTransferResumeType type) {
        const auto self = weak.lock();
        // Without the object no command can be built, and the caller's answer does not run either.
        if (!self) return;
        const auto error = self->CreateStreamCommand<OXCmdClassicalFileTransferError>();
        error->AddParamInt(ClassicalFileTransferParam::ErrorType, ClassicalFileTransferErrorType::FileOperationFailed);
        error->AddParamInt(ClassicalFileTransferParam::Result, errorCode);
        error->AddParamInt(ClassicalFileTransferParam::ResumeType, static_cast<std::int32_t>(type));
        // The partner gets the last part of the path: for /docs/a.txt that is a.txt, so the local
        // directory stays out of the command.
        AddClassicalFileTransferPath(*error, ClassicalFileTransferPath::Item, GetFileNamePart(path));
        self->SendCommand(*error);
        if (answer) answer(type);
      });
}

void ClassicalFileTransferOutgoingClient::HandleOutgoingTransferError_OpenFileFailed(const std::string& path,
                                                                                    std::int32_t errorCode,
                                                                                    const ResumeCallback& answer) {
  const auto handler = GetStatusHandler();
  // Nobody can be asked, so the file is skipped at once, on the calling thread, and the transfer
  // can go on with the next one.
  if (!handler) {
    if (answer) answer(ClassicalFileTransferResumeType::Skip);
    return;
  }
  handler->QueryFileAccessFailed(1, path, errorCode, GetPartnerFlag(), Dispatched(answer));
}

void ClassicalFileTransferOutgoingClient::HandleOutgoingTransferError_PartnerFailed(const std::string& path,
                                                                                   std::int32_t errorCode,
                                                                                   const ResumeCallback& answer) {
  // The handler is only informed here; it has no say, since the answer is fixed to Skip.
  if (const auto handler = GetStatusHandler()) handler->OnTargetNotCreatable(path, errorCode);
  // The partner ended its side of the file: the skip's Abort tells it so,
  // and the next file follows.
  if (answer) answer(ClassicalFileTransferResumeType::Skip);
}

void ClassicalFileTransferOutgoingClient::HandleOutgoingTransferError_FileExists(
    const std::shared_ptr<oxhelper::BCommand>& command, const std::string& localPath, const std::string& partnerPath,
    const std::shared_ptr<File>& local, const std::shared_ptr<File>& partner, std::uint32_t acknowledgeTag,
    const ResumeCallback& answer) {
  // Built first so that each way out below, decided here or by the handler, goes through it and
  // tells the partner.
  const ResumeCallback continuation = AnswerContinuation(acknowledgeTag, answer);
  // In both sums 0 means "not known". The comparison below asks for a nonzero local sum, so two
  // unknown sums do not pass for equal content.
  std::uint32_t partnerCrc = 0;
  std::uint32_t localCrc = 0;
  if (IsCrcCheckEnabled() && command) {
    // A width of 0 means the parameter is missing, which is logged; a value of 0 that is present
    // just leaves the sums unknown.
    const auto [width, crc] = command->GetParamUInt(ClassicalFileTransferParam::Crc);
    if (width == 0) {
      oxhelper::LogText(
          L"ClassicalFileTransferOperationOutgoingTransfer::ProcessUploadFileTransferCommands: CRC is not set", 300);
    } else if (crc != 0) {
      partnerCrc = crc;
      const auto source = GetFileDataSource();
      if (source && local) {
        // Covers the transferred size, not the whole file, so that a partly sent file can be
        // compared. The operation event lets an abort cut the reading short.
        const Crc32Result result = source->ComputeCrc32(GetOperationEvent(), local->GetTransferredSize());
        // A sum an Abort cut short is no check value.
        if (result.complete) localCrc = result.value;
      }
    }
  }
  // An empty file has no content that could differ, so it needs no check value and counts as equal
  // even with the check switched off.
  const bool emptyLocal = local && local->GetSize() == 0 && local->GetTransferredSize() == 0;
  if ((localCrc != 0 && localCrc == partnerCrc) || emptyLocal) {
    // Equal sums with 400 of 1000 bytes transferred give Resume; with 1000 of 1000 nothing is left
    // to send, and the file is skipped.
    if (local && local->GetSize() != local->GetTransferredSize()) {
      continuation(ClassicalFileTransferResumeType::Resume);
      return;
    }
    continuation(ClassicalFileTransferResumeType::Skip);
    // Tells the handler that the case was settled without a question. This follows the
    // continuation, so the partner is told first.
    if (const auto handler = GetStatusHandler()) handler->OnFileExistsResolved(localPath, GetTransferKind());
    return;
  }
  const auto handler = GetStatusHandler();
  if (!handler) {
    continuation(ClassicalFileTransferResumeType::Skip);
    return;
  }
  const auto source = GetFileDataSource();
  // The time shown for the local file comes from the source's current file, the sizes from the
  // local record. Each may be missing, and the question then carries an empty text or 0.
  const std::shared_ptr<File> current = source ? source->GetCurrentFile() : nullptr;
  // The order of wrapping matters: the handler's answer goes to DispatchResume first, then to the
  // continuation with its command to the partner, and last to the caller.
  handler->QueryFileExists(GetFileNamePart(localPath), local ? local->GetTransferredSize() : 0,
                           local ? local->GetSize() : 0,
                           partner ? partner->GetLastWriteTime().GetText() : std::wstring(),
                           current ? current->GetLastWriteTime().GetText() : std::wstring(),
                           GetDirectoryPart(localPath), GetDirectoryPart(partnerPath), Dispatched(continuation));
}

void ClassicalFileTransferOutgoingClient::HandleOutgoingTransferError_Error(
    const std::shared_ptr<oxhelper::BCommand>& command, const std::string& path, const ResumeCallback& answer) {
  // This error carries no announcement tag, so the tag is left out of the reply.
  const ResumeCallback continuation = AnswerContinuation(std::nullopt, answer);
  const auto handler = GetStatusHandler();
  // Without a command there is no error to show, so this case is treated like a missing handler.
  if (!handler || !command) {
    continuation(ClassicalFileTransferResumeType::Skip);
    return;
  }
  const auto [typeWidth, errorType] = command->GetParamInt(ClassicalFileTransferParam::ErrorType);
  const auto [codeWidth, errorCode] = command->GetParamInt(ClassicalFileTransferParam::Result);
  // A parameter the partner left out has width 0 and is shown as 0.
  handler->QueryTransferError(GetFileNamePart(path), GetDirectoryPart(path), typeWidth != 0 ? errorType : 0,
                              codeWidth != 0 ? errorCode : 0, Dispatched(continuation));
}

int ClassicalFileTransferOutgoingClient::SendAbort(std::uint8_t flag) {
  const auto abort = CreateStreamCommand<OXCmdClassicalFileTransferAbort>();
  abort->AddParamByte(ClassicalFileTransferParam::AbortFlag, flag);
  // Turns the send result into the number the callers return: 1 for sent, 0 for failed.
  return SendCommand(*abort) ? 1 : 0;
}

// Flag 1 sends an Abort with value 0. Other flags send nothing and give 1, so the caller does not
// take the silence for a failed send.
int ClassicalFileTransferOutgoingClient::SendTransferFinished(int flag) { return flag == 1 ? SendAbort(0) : 1; }

// Works like SendTransferFinished, but the Abort carries 1, by which the partner can tell a
// cancelled transfer from a single skipped file.
int ClassicalFileTransferOutgoingClient::SendTransferCancelled(int flag) { return flag == 1 ? SendAbort(1) : 1; }

// A report without a question: it takes no answer callback, so the walk does not wait for a
// decision. It is reached from OnWalkError and OnWalkStopped and so runs on the walker's thread.
void ClassicalFileTransferOutgoingClient::HandleOutgoingTransferError_WalkFailed(const std::filesystem::path& path,
                                                                                int errorCode) {
  if (const auto handler = GetStatusHandler()) handler->OnWalkFailed(path, errorCode);
}

}  // namespace oxdatatransceiver
