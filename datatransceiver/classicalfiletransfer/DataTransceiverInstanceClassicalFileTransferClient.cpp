/*
 * Turns the client's file requests into operation objects and hands them to the commands service's
 * worker, which checks the stream and puts them in the operation queue. Start queues the first
 * one, the session request, whose reply sets the partner flag and lists the root. Partner commands
 * come the other way: the queue is offered a command first, and an EndSession it does not take is
 * handled here. EndSession and Reset bypass the queue and are sent at once on the calling thread.
 * The participant options, shared with the operations, supply the command sender, the partner's
 * version and the status handler.
 */
#include "datatransceiver/classicalfiletransfer/DataTransceiverInstanceClassicalFileTransferClient.h"

#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include <boost/format.hpp>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "datatransceiver/DataTransceiverCommandsService.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommandSender.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferIncomingClient.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationClientBeginSession.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationClientCreateDirectory.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationClientDelete.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationClientGetContents.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationClientRename.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationIncomingTransfer.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationOutgoingTransfer.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOutgoingClient.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationQueue.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferPathResolver.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferStatusHandlerClient.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"

namespace oxdatatransceiver {

namespace {

// A message passes when its level is at least the configured one: with a log level of 300, a 400
// is written and a 200 is dropped. The caller builds the format before this test, so a dropped
// message still costs its formatting.
void DataTransceiverInstanceClassicalFileTransferClientLog(int level, const boost::wformat& format) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(format, level);
}

// One step of the destruction: a failure is logged and the next step runs.
template <class Step>
void DataTransceiverInstanceClassicalFileTransferClientTry(const wchar_t* what, Step&& step) noexcept {
  // Nothing the step throws may leave here: it runs inside a destructor and the function is
  // noexcept, so an escaping exception would end the process.
  try {
    step();
  } catch (const std::exception& e) {
    DataTransceiverInstanceClassicalFileTransferClientLog(
        400, boost::wformat(L"DataTransceiverInstanceClassicalFileTransferClient::~: %1% failed: %2%") % what %
                 oxhelper::StringToWString(e.what()));
  } catch (...) {
    DataTransceiverInstanceClassicalFileTransferClientLog(
        400, boost::wformat(L"DataTransceiverInstanceClassicalFileTransferClient::~: %1% failed") % what);
  }
}

}  // namespace

// The slots hold a raw this, because weak_from_this is still empty during construction. The
// connections are therefore kept as members and cut at the start of the destructor.
DataTransceiverInstanceClassicalFileTransferClient::DataTransceiverInstanceClassicalFileTransferClient(
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, std::shared_ptr<ITransferProtocol> protocol,
    std::shared_ptr<DataTransceiverCommandsService> service, oxhelper::DeadlineTimerFactory timers,
    boost::asio::io_context* io)
    : DataTransceiverInstanceClassicalFileTransferBase(std::move(options), std::move(protocol), std::move(service),
                                                       std::move(timers), io) {
  // The queue lives as long as the instance; the slots run while it does.
  const auto& queue = GetOperationQueue();
  startedConnection_ = queue->ConnectOperationStarted(
      [this](const std::shared_ptr<ClassicalFileTransferOperation>& operation) { OnOperationChanged(operation); });
  finishedConnection_ = queue->ConnectOperationFinished(
      [this](const std::shared_ptr<ClassicalFileTransferOperation>& operation) { OnOperationChanged(operation); });
}

// The order matters. The slots go first, so that an operation ended by the abort below is not
// reported through an object being torn down; the status handler hears of the closing last. The
// base's options, queue and service are still alive while this body runs.
DataTransceiverInstanceClassicalFileTransferClient::~DataTransceiverInstanceClassicalFileTransferClient() {
  DataTransceiverInstanceClassicalFileTransferClientTry(L"disconnecting", [this] {
    startedConnection_.disconnect();
    finishedConnection_.disconnect();
  });
  DataTransceiverInstanceClassicalFileTransferClientTry(L"EndSession", [this] { SendEndSession(); });
  DataTransceiverInstanceClassicalFileTransferClientTry(L"AbortTransfer", [this] { AbortTransfer(); });
  DataTransceiverInstanceClassicalFileTransferClientTry(L"OnClientSessionClosed", [this] {
    if (const auto handler = GetStatusHandler()) handler->OnClientSessionClosed();
  });
}

// Asked anew for each report, so the handler is the one the options hold at that moment, and the
// returned pointer keeps it alive during the call. Null without options or without a handler;
// callers test for it.
std::shared_ptr<IClassicalFileTransferStatusHandlerClient> DataTransceiverInstanceClassicalFileTransferClient::GetStatusHandler()
    const {
  const auto& options = GetClassicalOptions();
  return options ? options->GetClientStatusHandler() : nullptr;
}

// Sends directly and does not wait for the stream. EnqueueOperation could not do this for the
// destructor: its posted task locks a weak pointer, which has expired by then, so the message
// would be dropped.
void DataTransceiverInstanceClassicalFileTransferClient::SendEndSession() {
  const auto& options = GetClassicalOptions();
  if (!options) return;
  const auto end = CreateClassicalFileTransferCommand<OXCmdClassicalFileTransferEndSession>(*options->GetCommandSender());
  end->SetStreamId(2);
  end->AddParamInt(ClassicalFileTransferParam::EndReason, ClassicalFileTransferEndReason::ClientCloses);
  options->GetCommandSender()->Send(*end);
}

void DataTransceiverInstanceClassicalFileTransferClient::OnOperationChanged(
    const std::shared_ptr<ClassicalFileTransferOperation>& operation) {
  if (!operation) return;
  // The state is read from the operation, so one function serves both signals: an unfinished
  // operation reports true, a finished one false.
  if (const auto handler = GetStatusHandler()) handler->OnOperationRunningChanged(!operation->IsFinished());
}

// The posted task owns the queue and the operation but holds the instance weakly, so a request
// still waiting on the worker does not prolong the instance's life. If the instance is gone by
// then, the operation is dropped without being queued. The instance must already be owned by a
// shared_ptr, or the weak pointer is empty and the same happens.
void DataTransceiverInstanceClassicalFileTransferClient::EnqueueOperation(
    const std::shared_ptr<ClassicalFileTransferOperation>& operation) {
  const std::shared_ptr<DataTransceiverCommandsService>& service = GetCommandsService();
  const std::shared_ptr<ClassicalFileTransferOperationQueue>& queue = GetOperationQueue();
  const std::weak_ptr<DataTransceiverInstanceClassicalFileTransferBase> weak = weak_from_this();
  if (!service || !queue || !operation) return;
  service->Post([weak, queue, operation] {
    const auto self = weak.lock();
    if (!self) return;
    const auto& options = self->GetClassicalOptions();
    // A sender that is already ready skips the wait. Otherwise the wait holds up the worker, and
    // tasks posted later stay behind this one.
    const bool ready = options && options->GetCommandSender()->IsReady();
    if (!ready && !self->WaitUntilStreamReady())
      oxhelper::LogText(
          L"DataTransceiverInstanceClassicalFileTransferClient::EnqueueOperation: invalid StreamID for sending Data.",
          300);
    queue->Enqueue(operation);
  });
}

bool DataTransceiverInstanceClassicalFileTransferClient::Start() {
  const auto& options = GetClassicalOptions();
  if (!options) return false;
  // Waits on the calling thread so that the result can be returned. The queued operation repeats
  // the check on the worker, since the stream may be lost in between.
  if (!options->GetCommandSender()->IsReady() && !WaitUntilStreamReady()) return false;
  const std::weak_ptr<DataTransceiverInstanceClassicalFileTransferBase> weak = weak_from_this();
  EnqueueOperation(std::make_shared<ClassicalFileTransferOperationClientBeginSession>(
      options, [weak](std::uint32_t sessionValue) {
        // The reply may come after the instance is gone, hence the weak pointer. It has the base's
        // type because enable_shared_from_this is inherited there; the downcast holds because the
        // pointer was taken from this very object.
        if (const auto self = weak.lock())
          static_cast<DataTransceiverInstanceClassicalFileTransferClient&>(*self).OnSessionReply(sessionValue);
      }));
  return true;
}

void DataTransceiverInstanceClassicalFileTransferClient::OnSessionReply(std::uint32_t sessionValue) {
  if (const auto handler = GetStatusHandler()) handler->OnClientSessionStarted();
  // Set before the listing is requested, so the operation created by GetContents finds the flag in
  // place. A session value of 65536 gives 0, 65537 gives 1.
  if (const auto& options = GetClassicalOptions())
    options->SetPartnerFlag(
        sessionValue != static_cast<std::uint32_t>(kClassicalFileTransferOldSessionVersion) ? 1 : 0);
  GetContents(std::string(), 0);
}

bool DataTransceiverInstanceClassicalFileTransferClient::ProcessClassicalCommand(
    const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command) return false;
  // The queue goes first so that a reply reaches the operation it belongs to.
  if (GetOperationQueue()->ProcessCommand(command)) return true;
  if (command->GetCommandType() != ClassicalFileTransferCommandType::EndSession) return false;
  HandleEndSession(*command);
  return true;
}

// Translates the partner's reason into the status handler's own numbers: ServerAnswers becomes 1
// and ClientAccepted 2. Any other reason is logged and reported as 0, so the handler is told of
// the end in each case.
void DataTransceiverInstanceClassicalFileTransferClient::HandleEndSession(const oxhelper::BCommand& command) {
  const auto [width, value] = command.GetParamUInt(ClassicalFileTransferParam::EndReason);
  const std::uint32_t reason = width != 0 ? value : 0;
  std::int32_t reported = 0;
  if (reason == static_cast<std::uint32_t>(ClassicalFileTransferEndReason::ServerAnswers)) {
    reported = 1;
  } else if (reason == static_cast<std::uint32_t>(ClassicalFileTransferEndReason::ClientAccepted)) {
    reported = 2;
  } else {
    DataTransceiverInstanceClassicalFileTransferClientLog(
        200, boost::wformat(L"CFileTransferThreadClient::stateRequestEndSession: Unexpected end session reason %1%") %
                 reason);
  }
  if (const auto handler = GetStatusHandler()) handler->OnEndSessionReceived(reported);
}

void DataTransceiverInstanceClassicalFileTransferClient::ReinitComplete() {
  // Must come first: it marks the new stream ready, and the Reset that follows is meant for that
  // stream.
  DataTransceiverInstanceClassicalFileTransferBase::ReinitComplete();
  SendReset();
}

void DataTransceiverInstanceClassicalFileTransferClient::AbortTransfer() {
  const std::shared_ptr<DataTransceiverCommandsService>& service = GetCommandsService();
  const std::shared_ptr<ClassicalFileTransferOperationQueue>& queue = GetOperationQueue();
  if (!service || !queue) return;
  // Posted, so it runs after the requests posted before it have reached the queue. The task
  // captures the queue alone and can outlive the instance, which the destructor relies on.
  service->Post([queue] { queue->AbortCurrentOperation(); });
}

// Like the requests below, this builds the operation and returns; the sending happens later, once
// the worker has queued it.
void DataTransceiverInstanceClassicalFileTransferClient::GetContents(const std::string& path, std::uint8_t flag) {
  EnqueueOperation(std::make_shared<ClassicalFileTransferOperationClientGetContents>(GetClassicalOptions(), path, flag));
}

void DataTransceiverInstanceClassicalFileTransferClient::CreateDirectory(const std::string& path) {
  EnqueueOperation(std::make_shared<ClassicalFileTransferOperationClientCreateDirectory>(GetClassicalOptions(), path));
}

void DataTransceiverInstanceClassicalFileTransferClient::Delete(const std::string& directory,
                                                                const std::vector<std::string>& names) {
  EnqueueOperation(
      std::make_shared<ClassicalFileTransferOperationClientDelete>(GetClassicalOptions(), directory, names));
}

void DataTransceiverInstanceClassicalFileTransferClient::Rename(const std::string& directory,
                                                                const std::wstring& oldName,
                                                                const std::wstring& newName) {
  EnqueueOperation(std::make_shared<ClassicalFileTransferOperationClientRename>(GetClassicalOptions(), directory,
                                                                                oldName, newName));
}

void DataTransceiverInstanceClassicalFileTransferClient::DownloadFiles(const std::string& sourceDirectory,
                                                                       const std::string& targetDirectory,
                                                                       const std::vector<std::string>& names) {
  const auto& options = GetClassicalOptions();
  // Copied under the lock and used after it, so SetDownloadRoot on another thread cannot change
  // the text midway and the lock is not held while the operation is built. A later change affects
  // later downloads only.
  std::string root;
  {
    std::lock_guard lock(rootMutex_);
    root = downloadRoot_;
  }
  EnqueueOperation(ClassicalFileTransferOperationIncomingTransfer::CreateDownload(
      options,
      root.empty() ? ClassicalFileTransferPathResolver::ForServerRoot() : ClassicalFileTransferPathResolver(root),
      sourceDirectory, targetDirectory, names,
      std::make_shared<ClassicalFileTransferIncomingClient>(options), GetProtocol(), 0, 0));
}

void DataTransceiverInstanceClassicalFileTransferClient::SetDownloadRoot(const std::string& rootText) {
  std::lock_guard lock(rootMutex_);
  downloadRoot_ = rootText;
}

void DataTransceiverInstanceClassicalFileTransferClient::UploadFiles(const std::string& sourceDirectory,
                                                                     const std::string& targetDirectory,
                                                                     const std::vector<std::string>& names) {
  const auto& options = GetClassicalOptions();
  // The walk and the reads stay inside the directory the user named.
  std::error_code error;
  // The error_code overload reports a failure without throwing. It resolves links in the part of
  // the path that exists and normalises the rest: without links, /a/b/../c becomes /a/c. On
  // failure the text is used as given.
  std::filesystem::path root = std::filesystem::weakly_canonical(sourceDirectory, error);
  if (error) root = sourceDirectory;
  const auto transfer = ClassicalFileTransferOperationOutgoingTransfer::Create(
      options, sourceDirectory, sourceDirectory, targetDirectory, names,
      std::make_shared<ClassicalFileTransferOutgoingClient>(options), GetProtocol(), 0, 0, root);
  // Set before posting, because the worker may start the operation as soon as it is queued.
  transfer->SetQueue(GetOperationQueue());
  EnqueueOperation(transfer);
}

void DataTransceiverInstanceClassicalFileTransferClient::SendReset() {
  const auto& options = GetClassicalOptions();
  if (!options) return;
  const auto reset = CreateClassicalFileTransferCommand<OXCmdClassicalFileTransferReset>(*options->GetCommandSender());
  options->GetCommandSender()->Send(*reset);
}

void DataTransceiverInstanceClassicalFileTransferClient::ResetSession() {
  const auto& options = GetClassicalOptions();
  // An older partner keeps its stream, so the Reset can go out right away. With the boundary at 3,
  // version 2 takes this branch and version 3 the one below; missing options take the one below
  // too.
  if (options && options->GetPartnerVersion() < ParticipantOptionsClassicalFileTransfer::kFirstCurrentVersion) {
    SendReset();
    AbortTransfer();
    return;
  }
  AbortTransfer();
  Reinit();
}

}  // namespace oxdatatransceiver
