/*
 * Answers one partner's file requests. ProcessClassicalCommand is the entry: it waits for the
 * stream, refuses file requests while the record of allowed operations is disabled, offers the
 * command to the operation queue and only then picks a handler by type. A file request must pass
 * HasRoomFor, then becomes an operation carrying the requester's id and goes through Enqueue to
 * the queue. Session, reset, abort and end commands are dealt with on the spot. Start announces
 * the session to the status handler and the destructor announces its end, paired through
 * sessionActive_.
 */
#include "datatransceiver/classicalfiletransfer/DataTransceiverInstanceClassicalFileTransferServer.h"

#include <boost/format.hpp>

#include <cerrno>
#include <optional>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommandSender.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationQueue.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationServerCreateDirectory.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationServerDelete.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationServerGetContentsiOS.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationServerRename.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationServerRequestIncomingTransfer.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationServerRequestOutgoingTransfer.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferPathResolver.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferServerAllowedOperations.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferSerialization.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferStatusHandlerServer.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"

namespace oxdatatransceiver {

namespace {

// The requester's operation id; 0 when absent.
std::uint32_t RequesterId(const oxhelper::BCommand& command) {
  // A width of 0 stands for a parameter that gave no value; the same test is used for the other
  // numbers read from commands here.
  const auto [width, id] = command.GetParamUInt(ClassicalFileTransferParam::OperationId);
  return width != 0 ? id : 0;
}

// The UTF-8 parameter of the pair, or, when it is missing or empty, the
// UTF-16 one converted.
// What a refusal of the request type names; none for what is no request
// that a disabled record refuses (the session request answers for itself).
std::optional<std::int32_t> RefusedRequestOf(std::uint8_t type) {
  // The names are seen from the two ends: what is an outgoing transfer for this side is a download
  // for the partner, and an incoming one is an upload.
  switch (type) {
    case ClassicalFileTransferCommandType::GetContents:
      // This None is a value, not an empty optional: a listing request is refused, and the refusal
      // carries None as its request. Only nullopt lets a command through a disabled record.
      return ClassicalFileTransferRefusedRequest::None;
    case ClassicalFileTransferCommandType::OutgoingTransfer:
      return ClassicalFileTransferRefusedRequest::Download;
    case ClassicalFileTransferCommandType::IncomingTransfer:
      return ClassicalFileTransferRefusedRequest::Upload;
    case ClassicalFileTransferCommandType::CreateDirectory:
      return ClassicalFileTransferRefusedRequest::CreateDirectory;
    case ClassicalFileTransferCommandType::Rename:
      return ClassicalFileTransferRefusedRequest::Rename;
    case ClassicalFileTransferCommandType::Delete:
      return ClassicalFileTransferRefusedRequest::Delete;
    default:
      // Session, Reset, Abort and EndSession land here, so a partner can still reset, abort or end
      // while the record is disabled.
      return std::nullopt;
  }
}

// Prefers the UTF-8 parameter and falls back to the UTF-16 one when the first is missing or empty:
// an empty UTF-8 text beside a UTF-16 "docs" gives "docs". With neither present the result is an
// empty string, which is passed on to the operation as it is.
std::string ReadPathParameter(const oxhelper::BCommand& command, ClassicalFileTransferPathPair pair) {
  if (command.HasParam(pair.utf8)) {
    std::string utf8 = command.GetParamStringA(pair.utf8).second;
    if (!utf8.empty()) return utf8;
  }
  if (!command.HasParam(pair.utf16)) return {};
  return oxhelper::WString2Utf8(command.GetParamString(pair.utf16).second, false);
}

}  // namespace

// The flag is set only after OnSessionStarted was called, so a handler is not told of the end of a
// session whose start was never announced.
DataTransceiverInstanceClassicalFileTransferServer::~DataTransceiverInstanceClassicalFileTransferServer() {
  if (!sessionActive_.load()) return;
  if (const auto handler = GetStatusHandler()) handler->OnSessionEnded();
}

// Sends nothing to the partner: the session request comes from the other side and is answered in
// HandleRequestSession. Returns true even without a status handler; the session is then not marked
// active.
bool DataTransceiverInstanceClassicalFileTransferServer::Start() {
  const auto& options = GetClassicalOptions();
  if (!options) return false;
  if (!options->GetCommandSender()->IsReady() && !WaitUntilStreamReady()) return false;
  if (const auto handler = GetStatusHandler()) {
    // Called before the flag is set: if the handler throws, the destructor reports no end.
    handler->OnSessionStarted(options->GetParticipantIdentifier());
    sessionActive_.store(true);
  }
  return true;
}

// Acts on the queue directly on the calling thread, where the client's counterpart posts the abort
// to the worker.
void DataTransceiverInstanceClassicalFileTransferServer::AbortAllTransfers() { HandleAbort(); }

void DataTransceiverInstanceClassicalFileTransferServer::SetSeveralParticipants(bool several) {
  if (const auto& options = GetClassicalOptions()) options->SetMultiplePartners(several ? 1 : 0);
}

// The steps are ordered: the stream wait comes before anything that may answer, and the refusal
// comes before the queue and the handlers, so a disabled record stops a file request before an
// operation is made for it. Returns true for a refused request as well, since it has been
// answered; false means nobody here took the command.
bool DataTransceiverInstanceClassicalFileTransferServer::ProcessClassicalCommand(
    const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command) return false;
  const auto& options = GetClassicalOptions();
  if (!options) return false;
  // Whatever the wait gives, the command is handled: one the stream cannot
  // carry still gets its answer attempted (and the send fails).
  if (!options->GetCommandSender()->IsReady()) WaitUntilStreamReady();
  // Read for each command, so a change of the record applies from the next request on, without a
  // new session.
  const auto record = options->GetAllowedOperations();
  if (record && !record->IsEnabled()) {
    if (const std::optional<std::int32_t> refused = RefusedRequestOf(command->GetCommandType())) {
      SendRefusal(*command, *refused);
      return true;
    }
  }
  // Commands that belong to an operation already in the queue are taken here; only the others are
  // treated as new requests below.
  if (GetOperationQueue()->ProcessCommand(command)) return true;
  switch (command->GetCommandType()) {
    case ClassicalFileTransferCommandType::Session:
      HandleRequestSession(*command);
      return true;
    case ClassicalFileTransferCommandType::GetContents:
      HandleRequestGetContents(*command);
      return true;
    case ClassicalFileTransferCommandType::OutgoingTransfer:
      HandleRequestOutgoingTransfer(*command);
      return true;
    case ClassicalFileTransferCommandType::IncomingTransfer:
      HandleRequestIncomingTransfer(*command);
      return true;
    case ClassicalFileTransferCommandType::CreateDirectory:
      HandleRequestCreateDirectory(*command);
      return true;
    case ClassicalFileTransferCommandType::Rename:
      HandleRequestRename(*command);
      return true;
    case ClassicalFileTransferCommandType::Delete:
      HandleRequestDelete(*command);
      return true;
    case ClassicalFileTransferCommandType::Reset:
      HandleReset();
      return true;
    case ClassicalFileTransferCommandType::Abort:
      HandleAbort();
      return true;
    case ClassicalFileTransferCommandType::EndSession:
      HandleEndSession();
      return true;
    default:
      return false;
  }
}

// Answered directly through the sender and not through the queue, so the reply does not wait
// behind running operations. A missing record counts as a refusal here, just like a disabled one.
void DataTransceiverInstanceClassicalFileTransferServer::HandleRequestSession(const oxhelper::BCommand& command) {
  const auto& options = GetClassicalOptions();
  const ClassicalFileTransferCommandSender& sender = *options->GetCommandSender();
  const auto [width, protocolValue] = command.GetParamUInt(ClassicalFileTransferParam::ProtocolValue);
  if ((width != 0 ? protocolValue : 0) != static_cast<std::uint32_t>(kClassicalFileTransferProtocolValue)) {
    const int systemError = errno;
    const auto error = CreateClassicalFileTransferCommand<OXCmdClassicalFileTransferError>(sender);
    error->AddParamInt(ClassicalFileTransferParam::ErrorType, ClassicalFileTransferErrorType::BadProtocolValue);
    error->AddParamInt(ClassicalFileTransferParam::Result, systemError);
    sender.Send(*error);
  }
  const std::wstring partnerName = options->GetParticipantAttributeText();
  const auto handler = GetStatusHandler();
  const auto record = options->GetAllowedOperations();
  if (record && record->IsEnabled()) {
    const auto reply = CreateClassicalFileTransferCommand<OXCmdClassicalFileTransferReplySession>(sender);
    reply->AddParamInt(ClassicalFileTransferParam::SessionVersion, kClassicalFileTransferSessionVersion);
    sender.Send(*reply);
    // Told after the reply was handed to the sender; the denial below keeps the same order.
    if (handler) handler->OnSessionAccepted(partnerName);
    return;
  }
  // Built here and not by SendRefusal, because this error carries no operation id.
  const auto error = CreateClassicalFileTransferCommand<OXCmdClassicalFileTransferError>(sender);
  error->AddParamInt(ClassicalFileTransferParam::ErrorType, ClassicalFileTransferErrorType::Refused);
  error->AddParamInt(ClassicalFileTransferParam::RefusedRequest, ClassicalFileTransferRefusedRequest::Session);
  sender.Send(*error);
  if (handler) handler->OnSessionDenied(partnerName);
}

void DataTransceiverInstanceClassicalFileTransferServer::HandleRequestGetContents(const oxhelper::BCommand& command) {
  // When this returns false the refusal has already been sent, so the handler just returns. The
  // same holds for the handlers below; the check comes first so that no parameters are read and no
  // operation is built for a refused request.
  if (!HasRoomFor(command, ClassicalFileTransferRefusedRequest::None)) return;
  const auto [width, listRoot] = command.GetParamByte(ClassicalFileTransferParam::ListRootOnFailure);
  // The root is resolved for each request, not kept in the instance. The last argument is true
  // only when the parameter is present and not zero, so a partner that omits it gets false.
  Enqueue(std::make_shared<ClassicalFileTransferOperationServerGetContentsiOS>(
      GetClassicalOptions(), RequesterId(command), ClassicalFileTransferPathResolver::ForServerRoot(),
      ReadPathParameter(command, ClassicalFileTransferPath::Directory), width != 0 && listRoot != 0));
}

void DataTransceiverInstanceClassicalFileTransferServer::HandleRequestCreateDirectory(const oxhelper::BCommand& command) {
  if (!HasRoomFor(command, ClassicalFileTransferRefusedRequest::CreateDirectory)) return;
  Enqueue(std::make_shared<ClassicalFileTransferOperationServerCreateDirectory>(
      GetClassicalOptions(), RequesterId(command), ClassicalFileTransferPathResolver::ForServerRoot(),
      ReadPathParameter(command, ClassicalFileTransferPath::Target)));
}

// Directory, old name and new name are read as three separate pairs, so each may arrive in UTF-8
// or UTF-16 independently of the others.
void DataTransceiverInstanceClassicalFileTransferServer::HandleRequestRename(const oxhelper::BCommand& command) {
  if (!HasRoomFor(command, ClassicalFileTransferRefusedRequest::Rename)) return;
  Enqueue(std::make_shared<ClassicalFileTransferOperationServerRename>(
      GetClassicalOptions(), RequesterId(command), ClassicalFileTransferPathResolver::ForServerRoot(),
      ReadPathParameter(command, ClassicalFileTransferPath::Directory),
      ReadPathParameter(command, ClassicalFileTransferPath::OldName),
      ReadPathParameter(command, ClassicalFileTransferPath::NewName)));
}

void DataTransceiverInstanceClassicalFileTransferServer::HandleRequestDelete(const oxhelper::BCommand& command) {
  if (!HasRoomFor(command, ClassicalFileTransferRefusedRequest::Delete)) return;
  const auto& options = GetClassicalOptions();
  const auto serialization = options->GetSerialization();
  // Without a serialization the list is empty and the operation is queued all the same, so the
  // request still gets an operation under its id.
  std::vector<std::string> items = serialization ? serialization->GetPathList(command) : std::vector<std::string>();
  // This operation also receives the instance's timer factory and I/O service, so its waits use
  // the same timers as the stream wait.
  Enqueue(std::make_shared<ClassicalFileTransferOperationServerDelete>(
      options, RequesterId(command), ClassicalFileTransferPathResolver::ForServerRoot(),
      ReadPathParameter(command, ClassicalFileTransferPath::Directory), std::move(items), GetTimers(),
      GetTimerService()));
}

// The partner's upload. The transfer id comes from the partner and is 0 when absent; it is
// separate from the operation id, which RequesterId reads. The operation is given the queue and
// the protocol in its constructor, in addition to the SetQueue in Enqueue.
void DataTransceiverInstanceClassicalFileTransferServer::HandleRequestIncomingTransfer(const oxhelper::BCommand& command) {
  if (!HasRoomFor(command, ClassicalFileTransferRefusedRequest::Upload)) return;
  const auto& options = GetClassicalOptions();
  const auto serialization = options->GetSerialization();
  std::vector<std::string> items = serialization ? serialization->GetPathList(command) : std::vector<std::string>();
  const auto [width, transferId] = command.GetParamUInt(ClassicalFileTransferParam::TransferId);
  Enqueue(std::make_shared<ClassicalFileTransferOperationServerRequestIncomingTransfer>(
      options, RequesterId(command), ClassicalFileTransferPathResolver::ForServerRoot(),
      ReadPathParameter(command, ClassicalFileTransferPath::Target), std::move(items), width != 0 ? transferId : 0,
      GetOperationQueue(), GetProtocol()));
}

// The partner's download, the mirror of the upload above: the path is read from the Directory
// pair, where the upload reads the Target pair.
void DataTransceiverInstanceClassicalFileTransferServer::HandleRequestOutgoingTransfer(const oxhelper::BCommand& command) {
  if (!HasRoomFor(command, ClassicalFileTransferRefusedRequest::Download)) return;
  const auto& options = GetClassicalOptions();
  const auto serialization = options->GetSerialization();
  std::vector<std::string> items = serialization ? serialization->GetPathList(command) : std::vector<std::string>();
  const auto [width, transferId] = command.GetParamUInt(ClassicalFileTransferParam::TransferId);
  Enqueue(std::make_shared<ClassicalFileTransferOperationServerRequestOutgoingTransfer>(
      options, RequesterId(command), ClassicalFileTransferPathResolver::ForServerRoot(),
      ReadPathParameter(command, ClassicalFileTransferPath::Directory), std::move(items), width != 0 ? transferId : 0,
      GetOperationQueue(), GetProtocol()));
}

// Repeats the requester's operation id, so the partner can match the refusal to its request; a
// request without an id is answered with 0. The options are used unchecked: callers come through
// ProcessClassicalCommand, which has tested them.
void DataTransceiverInstanceClassicalFileTransferServer::SendRefusal(const oxhelper::BCommand& request,
                                                                  std::int32_t refusedRequest) {
  const ClassicalFileTransferCommandSender& sender = *GetClassicalOptions()->GetCommandSender();
  const auto error = CreateClassicalFileTransferCommand<OXCmdClassicalFileTransferError>(sender);
  error->AddParamUInt(ClassicalFileTransferParam::OperationId, RequesterId(request));
  error->AddParamInt(ClassicalFileTransferParam::ErrorType, ClassicalFileTransferErrorType::Refused);
  error->AddParamInt(ClassicalFileTransferParam::RefusedRequest, refusedRequest);
  sender.Send(*error);
}

// Limits how many operations a partner can pile up. A full queue answers the request with a
// refusal and returns false. The log is kept to two lines per run of refusals: if three requests
// in a row find the queue full, the first logs the number waiting, the count rises to 3, and the
// next request that finds room logs 3 and sets it back to 0.
bool DataTransceiverInstanceClassicalFileTransferServer::HasRoomFor(const oxhelper::BCommand& request,
                                                                 std::int32_t refusedRequest) {
  const std::size_t waiting = GetOperationQueue()->Size();
  // Strictly less: a queue holding exactly the limit already refuses.
  if (waiting < kMostWaitingOperations) {
    if (refusedInARow_ != 0 && oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogFormatted(boost::wformat(L"DataTransceiverInstanceClassicalFileTransferServer::ProcessCommand: "
                                            L"%1% requests refused, too many operations waiting") %
                                 refusedInARow_,
                             300);
    }
    refusedInARow_ = 0;
    return true;
  }
  // The increment is in the first operand, so refusals are counted even when the log level
  // suppresses the message.
  if (refusedInARow_++ == 0 && oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogFormatted(boost::wformat(L"DataTransceiverInstanceClassicalFileTransferServer::ProcessCommand: "
                                          L"%1% operations waiting, requests refused") %
                               waiting,
                           300);
  }
  SendRefusal(request, refusedRequest);
  return false;
}

// The queue is cleared before a new stream is requested, so that operations of the old session are
// not carried over to it. A partner below the first current version keeps its stream and only has
// its queue cleared.
void DataTransceiverInstanceClassicalFileTransferServer::HandleReset() {
  if (const auto handler = GetStatusHandler()) handler->OnReset();
  GetOperationQueue()->Clear();
  const auto& options = GetClassicalOptions();
  if (options->GetPartnerVersion() >= ParticipantOptionsClassicalFileTransfer::kFirstCurrentVersion) Reinit();
}

void DataTransceiverInstanceClassicalFileTransferServer::HandleAbort() { GetOperationQueue()->AbortCurrentOperation(); }

// Only answers: the client reports this reason to its own handler as 1. The queue and
// sessionActive_ stay as they are, and OnSessionEnded follows when the instance is destroyed.
void DataTransceiverInstanceClassicalFileTransferServer::HandleEndSession() {
  const ClassicalFileTransferCommandSender& sender = *GetClassicalOptions()->GetCommandSender();
  const auto reply = CreateClassicalFileTransferCommand<OXCmdClassicalFileTransferEndSession>(sender);
  reply->AddParamInt(ClassicalFileTransferParam::EndReason, ClassicalFileTransferEndReason::ServerAnswers);
  sender.Send(*reply);
}

void DataTransceiverInstanceClassicalFileTransferServer::Enqueue(
    const std::shared_ptr<ClassicalFileTransferOperationServerBase>& operation) {
  // The operation must know its queue before it is enqueued, since it may be started from then on.
  operation->SetQueue(GetOperationQueue());
  GetOperationQueue()->Enqueue(operation);
}

// Null when there are no options or no handler is set, so each caller tests the result. The
// returned pointer keeps the handler alive during the call.
std::shared_ptr<IClassicalFileTransferStatusHandlerServer>
DataTransceiverInstanceClassicalFileTransferServer::GetStatusHandler() const {
  const auto& options = GetClassicalOptions();
  return options ? options->GetServerStatusHandler() : nullptr;
}

}  // namespace oxdatatransceiver
