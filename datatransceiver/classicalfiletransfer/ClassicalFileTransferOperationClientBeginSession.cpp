/*
 * Opens a session by sending the client's session version and passes the version in the partner's
 * reply to a callback. A refusal ends it in the base class and goes to the status handler, not to
 * the callback.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationClientBeginSession.h"

#include <utility>

#include "core/commands/BCommand.h"

namespace oxdatatransceiver {

ClassicalFileTransferOperationClientBeginSession::ClassicalFileTransferOperationClientBeginSession(
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, ResultCallback result)
    : ClassicalFileTransferOperationClientBase(std::move(options)), result_(std::move(result)) {}

int ClassicalFileTransferOperationClientBeginSession::StartOperation() {
  const auto request = CreateCommand<OXCmdClassicalFileTransferRequestSession>();
  request->AddParamInt(ClassicalFileTransferParam::SessionVersion, kClassicalFileTransferSessionVersion);
  // A failed send gives 0, which ends the operation at once, so no reply is awaited.
  return SendCommand(*request) ? kStarted : 0;
}

ClassicalFileTransferOperation::CommandTypes ClassicalFileTransferOperationClientBeginSession::GetHandledCommandTypes()
    const {
  return {ClassicalFileTransferCommandType::Session, ClassicalFileTransferCommandType::Error};
}

void ClassicalFileTransferOperationClientBeginSession::HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command) return;
  // Finished before the callback runs, so code called from there already sees the operation as
  // ended.
  SetFinished();
  if (result_) result_(ReadUInt(*command, ClassicalFileTransferParam::SessionVersion));
}

}  // namespace oxdatatransceiver
