/*
 * Turns trouble with a partner's upload into Error commands and, where the command is a question,
 * waits for the reply. Ask parks a continuation in pending_, and HandleIncomingTransferError_Error
 * takes it out when the partner's Error arrives and runs it with the resume type found there. The
 * slot holds one continuation at a time. Failures that ask nothing, such as a directory or a
 * write, send their Error and leave the slot alone.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferIncomingServer.h"

#include <cerrno>
#include <utility>

#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferSerialization.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferStatusHandlerServer.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileController.h"
#include "datatransceiver/files/FileDataSinkFileListDarwin.h"
#include "datatransceiver/files/FileHelpers.h"

namespace oxdatatransceiver {

ClassicalFileTransferIncomingServer::ClassicalFileTransferIncomingServer(
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, ClassicalFileTransferPathResolver root)
    : ClassicalFileTransferIncoming(options, kIncomingServer),
      statusHandler_(options ? options->GetServerStatusHandler() : nullptr),
      root_(std::move(root)) {}

std::shared_ptr<IClassicalFileTransferStatusHandlerServer> ClassicalFileTransferIncomingServer::GetStatusHandler()
    const {
  return statusHandler_.lock();
}

// The result is a snapshot: the partner's answer may empty the slot as soon as the lock is
// released.
bool ClassicalFileTransferIncomingServer::HasPendingAnswer() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(pending_);
}

void ClassicalFileTransferIncomingServer::HandleIncomingTransferError_CannotCreate() {
  const auto error = CreateCommand<OXCmdClassicalFileTransferError>();
  error->AddParamInt(ClassicalFileTransferParam::ErrorType, ClassicalFileTransferErrorType::TargetDirectoryFailed);
  error->AddParamInt(ClassicalFileTransferParam::Result, ClassicalFileTransferErrorCode::AccessDenied);
  SendCommand(*error);
}

void ClassicalFileTransferIncomingServer::HandleIncomingTransferNewFile_FileExists(
    const std::shared_ptr<oxhelper::BCommand>&, const std::string& targetPath, const std::string&,
    const std::shared_ptr<File>&, const std::shared_ptr<File>& existing, const ResumeCallback& answer) {
  const auto question = CreateCommand<OXCmdClassicalFileTransferError>();
  question->AddParamInt(ClassicalFileTransferParam::ErrorType, ClassicalFileTransferErrorType::FileExists);
  question->AddParamInt(ClassicalFileTransferParam::Result, 0);
  question->AddParamInt(ClassicalFileTransferParam::ResumeType,
                        static_cast<std::int32_t>(ClassicalFileTransferResumeType::Skip));
  // The whole file's sum; one an Abort cut short is no sum of the file.
  std::uint32_t crc = 0;
  // Without a sink the sum stays 0, the same value that an incomplete sum is sent as.
  if (const auto sink = GetSink()) {
    const Crc32Result result = sink->ComputeCrc32(GetOperationEvent(), 0);
    if (result.complete) crc = result.value;
  }
  question->AddParamUInt(ClassicalFileTransferParam::Crc, crc);
  if (const auto serialization = GetSerialization()) serialization->AddFile(*question, existing);
  // The device's folders above the shared one are not the partner's to see.
  AddClassicalFileTransferPath(*question, ClassicalFileTransferPath::Item, root_.PartnersPath(targetPath));
  // The continuation is stored in this object's own pending_, so a shared pointer in it would form
  // a cycle and keep the object alive until an answer came.
  std::weak_ptr<ClassicalFileTransferIncomingServer> weak = weak_from_this();
  Ask(
      *question,
      [weak, targetPath, answer](ClassicalFileTransferResumeType type) {
        if (const auto self = weak.lock()) {
          if (const auto handler = self->GetStatusHandler()) handler->OnFileExistsResolved(targetPath, kIncomingServer);
        }
        // `answer` is called even when this object has gone; only the report to the handler
        // depends on it.
        if (answer) answer(type);
      },
      answer);
}

void ClassicalFileTransferIncomingServer::HandleIncomingTransferError_CreateFileFailed(const std::string& targetPath,
                                                                                      const ResumeCallback& answer) {
  // Saved first, because building the command and reading the file's info below can change errno.
  const int systemError = errno;
  const auto question = CreateCommand<OXCmdClassicalFileTransferError>();
  question->AddParamInt(ClassicalFileTransferParam::ErrorType, ClassicalFileTransferErrorType::FileOperationFailed);
  question->AddParamInt(ClassicalFileTransferParam::Result, systemError);
  if (const auto serialization = GetSerialization())
    serialization->AddFile(*question, FileController::GetFileInfo(targetPath, GetFileNamePart(targetPath)));
  AddClassicalFileTransferPath(*question, ClassicalFileTransferPath::Item, root_.PartnersPath(targetPath));
  Ask(*question, answer, answer);
}

void ClassicalFileTransferIncomingServer::Ask(oxhelper::BCommand& question, ResumeCallback pending,
                                              const ResumeCallback& answer) {
  // Stored before the send: the partner's answer may come at once.
  {
    std::lock_guard lock(mutex_);
    // After the swap the parameter holds whatever was in the slot before, so that is destroyed
    // after the lock is released and its destructors do not run under mutex_.
    pending_.swap(pending);
  }
  if (SendCommand(question)) return;
  // The question never left, so its continuation is taken back and a later Error from the partner
  // cannot run it. The plain `answer` hears GiveUp instead, which means that OnFileExistsResolved
  // is not reported for an unsent question.
  ResumeCallback unsent;
  {
    std::lock_guard lock(mutex_);
    unsent.swap(pending_);
  }
  if (answer) answer(ClassicalFileTransferResumeType::GiveUp);
}

void ClassicalFileTransferIncomingServer::HandleIncomingTransferError_Error(
    const std::shared_ptr<oxhelper::BCommand>& command, const ResumeCallback& answer) {
  const auto [width, value] = command->GetParamInt(ClassicalFileTransferParam::ResumeType);
  // A value of 5 in the partner's parameter becomes Skip and 7 becomes GiveUp; a missing parameter
  // gives 0.
  const auto type = static_cast<ClassicalFileTransferResumeType>(width != 0 ? value : 0);
  ResumeCallback pending;
  {
    std::lock_guard lock(mutex_);
    // Swapping the continuation out lets it run once: a second Error finds the slot empty and
    // takes the path below. Calling it after the lock is released also lets it ask a new question,
    // which locks mutex_ again.
    pending.swap(pending_);
  }
  if (pending) {
    pending(type);
    return;
  }
  if (const auto handler = GetStatusHandler())
    handler->OnIncomingTransferAnswer(GetClassicalFileTransferPath(*command, ClassicalFileTransferPath::Item));
  if (answer) answer(type);
}

void ClassicalFileTransferIncomingServer::HandleIncomingTransferError_WriteFailed(const std::string&,
                                                                                 const ResumeCallback& answer) {
  // The error code must be read before the command is built, on the thread whose write failed.
  const int systemError = errno;
  const auto error = CreateCommand<OXCmdClassicalFileTransferError>();
  error->AddParamInt(ClassicalFileTransferParam::ErrorType, ClassicalFileTransferErrorType::FileOperationFailed);
  error->AddParamInt(ClassicalFileTransferParam::Result, systemError);
  SendCommand(*error);
  // This Error is a notice, not a question: Skip is given at once, whether or not the command
  // could be sent.
  if (answer) answer(ClassicalFileTransferResumeType::Skip);
}

}  // namespace oxdatatransceiver
