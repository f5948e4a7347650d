/*
 * Drives one upload from a directory walk to the partner. A walker finds entries, the transfer
 * object moves them into the transfer's group, and SendNextEntry takes them out one by one:
 * directories go straight out, while a file stops the loop until the partner decides on it. The
 * decision starts the engine, whose chunk commands come back through HandleTransferPackage to be
 * forwarded or repacked. Tags tie the file ends, aborts and user answers to the file they belong
 * to, so late or doubled events do not advance the transfer twice. Callbacks hold weak references,
 * and work that advances the transfer is posted to the commands service when there is one.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationOutgoingTransfer.h"

#include <cerrno>
#include <functional>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "core/runtime/Logging.h"
#include "datatransceiver/ChunkCommand.h"
#include "datatransceiver/DataTransceiverCommandsService.h"
#include "datatransceiver/FileTransferProgress.h"
#include "datatransceiver/ITransferProtocol.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationQueue.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOutgoing.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferSerialization.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferStatusHandlerServer.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileDataSourceFileListDarwin.h"
#include "datatransceiver/files/FileGroup.h"
#include "datatransceiver/files/FileGroups.h"
#include "datatransceiver/files/FileHelpers.h"
#include "datatransceiver/files/RecursiveFindFile.h"

namespace oxdatatransceiver {

namespace {

// The engine's wire kind of the classical file transfer.
constexpr std::uint8_t kOutgoingTransferEngineKind = 2;

// Whether the file at the path can be opened for reading inside the root;
// its errno when not.
bool OutgoingTransferCanOpen(const std::string& path, const std::filesystem::path& root, int& error) {
  // The file is opened as a probe and closed again at once. This lets SendFile report an
  // unreadable file before it is announced to the partner.
  const ConfinedFile file = OpenRegularFileInRoot(path, root, O_RDONLY);
  if (file.fd >= 0) {
    ::close(file.fd);
    return true;
  }
  // A path refused by the root check is reported as EACCES, so the error handling sees an ordinary
  // errno value in both cases.
  error = file.refused ? EACCES : file.error;
  return false;
}

// Missing options count as an older partner, so callers then take the legacy path with repacked
// chunks and partner acknowledgements.
bool OutgoingTransferIsCurrent(const std::shared_ptr<ParticipantOptionsClassicalFileTransfer>& options) {
  return options && options->GetPartnerVersion() >= ParticipantOptionsClassicalFileTransfer::kFirstCurrentVersion;
}

}  // namespace

std::shared_ptr<ClassicalFileTransferOperationOutgoingTransfer> ClassicalFileTransferOperationOutgoingTransfer::Create(
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, std::string walkDirectory,
    std::string sourceDirectory, std::string targetDirectory, std::vector<std::string> names,
    std::shared_ptr<ClassicalFileTransferOutgoing> transferObject, std::shared_ptr<ITransferProtocol> protocol,
    std::uint32_t operationId, std::uint32_t transferId, std::filesystem::path root, std::size_t mostEntries) {
  return std::make_shared<ClassicalFileTransferOperationOutgoingTransfer>(
      std::move(options), std::move(walkDirectory), std::move(sourceDirectory), std::move(targetDirectory),
      std::move(names), std::move(transferObject), std::move(protocol), operationId, transferId, std::move(root),
      mostEntries);
}

// The initializers depend on the order in which the header declares the fields: walkDirectory_,
// root_ and walkOutput_ must come before walker_, which is built from them. sourceDirectory, names
// and transferObject are copied into the base because they are used again after it.
ClassicalFileTransferOperationOutgoingTransfer::ClassicalFileTransferOperationOutgoingTransfer(
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, std::string walkDirectory,
    std::string sourceDirectory, std::string targetDirectory, std::vector<std::string> names,
    std::shared_ptr<ClassicalFileTransferOutgoing> transferObject, std::shared_ptr<ITransferProtocol> protocol,
    std::uint32_t operationId, std::uint32_t transferId, std::filesystem::path root, std::size_t mostEntries)
    : ClassicalFileTransferOperationTransferBase(std::move(options), sourceDirectory, std::move(targetDirectory), names,
                                                 transferObject, std::move(protocol),
                                                 std::make_shared<FileGroup>(sourceDirectory), operationId, transferId),
      walkDirectory_(std::move(walkDirectory)),
      outgoing_(std::move(transferObject)),
      root_(std::move(root)),
      walkOutput_(std::make_shared<FileGroup>(sourceDirectory)),
      walker_(std::make_shared<RecursiveFindFile>(std::make_shared<FileGroup>(walkDirectory_, names), walkOutput_,
                                                  kWalkerName, false, root_)) {
  // Without a transfer object no source is created and no walk callback is connected.
  // HandleCommand, HandleErrorCommand and StopTransfer check for the same case.
  if (!outgoing_) return;
  const std::shared_ptr<FileGroup> group = GetFileGroup();
  outgoing_->CreateSource(std::make_shared<FileGroups>(group), root_);
  // The walk's callbacks hold the transfer object weakly, so a callback that runs late finds it
  // gone and does nothing instead of prolonging its life.
  const std::weak_ptr<ClassicalFileTransferOutgoing> weak = outgoing_;
  walker_->ConnectStarted([weak](RecursiveFindFile&) {
    if (const auto outgoing = weak.lock()) outgoing->OnWalkStarted();
  });
  walker_->ConnectFinished([weak, group](RecursiveFindFile&, int) {
    if (const auto outgoing = weak.lock()) outgoing->OnWalkFinished(*group);
  });
  walker_->ConnectAccessError([weak](RecursiveFindFile&, const std::filesystem::path& path, int error) {
    if (const auto outgoing = weak.lock()) outgoing->OnWalkError(path, error);
  });
  // The walk's thread alone adds entries; the entry past the bound stops it.
  const std::weak_ptr<RecursiveFindFile> walker = walker_;
  // The flag is shared because the callback object may be copied, and all copies must see the same
  // value. It needs no atomic, since one thread alone uses it.
  auto stopped = std::make_shared<bool>(false);
  walkOutput_->ConnectFileAdded([weak, walker, group, sourceDirectory, mostEntries, stopped](
                                    FileGroup& output, const std::shared_ptr<const File>& file) {
    const auto outgoing = weak.lock();
    if (!outgoing || !file || *stopped) return;
    // With mostEntries 2, the first two entries see counts 0 and 1 and are passed on. The third
    // sees 2, sets the flag, cancels the walk and is reported. Entries that still arrive before
    // the cancel takes effect are dropped by the flag.
    if (group->GetFileCount() < mostEntries) {
      outgoing->OnWalkFileFound(*group, *file, sourceDirectory);
      return;
    }
    *stopped = true;
    if (const auto walk = walker.lock()) walk->Cancel();
    // The path is asked of the walk's output, because the entry that went over the bound was not
    // added to the transfer's group.
    outgoing->OnWalkStopped(*group, output.GetFilePath(file), mostEntries);
  });
}

ClassicalFileTransferOperationOutgoingTransfer::~ClassicalFileTransferOperationOutgoingTransfer() { walker_->Cancel(); }

void ClassicalFileTransferOperationOutgoingTransfer::SetQueue(std::weak_ptr<ClassicalFileTransferOperationQueue> queue) {
  queue_ = std::move(queue);
}

ClassicalFileTransferOperation::CommandTypes ClassicalFileTransferOperationOutgoingTransfer::GetHandledCommandTypes()
    const {
  // FileRecursionStatus is listed although HandleCommand ignores it. Error has no case there
  // either; its logic is in HandleErrorCommand.
  return {ClassicalFileTransferCommandType::OutgoingTransfer, ClassicalFileTransferCommandType::NewFile,
          ClassicalFileTransferCommandType::FileChunk,        ClassicalFileTransferCommandType::FileRecursionStatus,
          ClassicalFileTransferCommandType::Error,            ClassicalFileTransferCommandType::Abort};
}

int ClassicalFileTransferOperationOutgoingTransfer::StartOperation() {
  // A base that did not start ends the call with 0 before anything is registered or sent.
  if (ClassicalFileTransferOperationTransferBase::StartOperation() != kStarted) return 0;
  // The serving side registers with the engine at once. The client first asks the partner to
  // receive, and registers when the OutgoingTransfer command reaches HandleCommand.
  if (GetTransferKind() == ClassicalFileTransferBase::kOutgoingServer) {
    HandleOutgoingTransferRequestFiles();
    return kStarted;
  }
  const auto request = CreateCommand<OXCmdClassicalFileTransferRequestIncomingTransfer>();
  return SendTransferRequest(*request, ClassicalFileTransferPath::Target, GetTargetDirectory()) ? kStarted : 0;
}

void ClassicalFileTransferOperationOutgoingTransfer::HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  // Commands that arrive after the transfer has finished are dropped here, so the handlers below
  // can rely on a transfer object and a running transfer.
  if (!command || !outgoing_ || IsFinished()) return;
  switch (command->GetCommandType()) {
    case ClassicalFileTransferCommandType::OutgoingTransfer:
      HandleOutgoingTransferRequestFiles();
      return;
    case ClassicalFileTransferCommandType::NewFile:
      HandleRequestNewFile(*command);
      return;
    case ClassicalFileTransferCommandType::FileChunk:
      HandleFileChunkAcknowledge(*command);
      return;
    case ClassicalFileTransferCommandType::Abort:
      HandleAbortCommand(*command);
      return;
    default:
      // The partner's own counts (207) are taken and not used.
      return;
  }
}

void ClassicalFileTransferOperationOutgoingTransfer::HandleOutgoingTransferRequestFiles() {
  const auto& protocol = GetProtocol();
  // Registered once: a second 202 answers no request of ours.
  if (!protocol || !outgoing_ || registered_.exchange(true)) return;
  // The engine's three callbacks take a weak reference and lock it on each call. The protocol
  // therefore does not keep the operation alive, and a callback after its end does nothing.
  const std::weak_ptr<ClassicalFileTransferOperationTransferBase> weak = weak_from_this();
  const auto self = [weak]() {
    return std::static_pointer_cast<ClassicalFileTransferOperationOutgoingTransfer>(weak.lock());
  };
  protocol->RegisterSendingFiles(
      GetTransferId(), outgoing_->GetFileDataSource(),
      [self](bool ok, std::uint32_t streamId) {
        if (const auto operation = self()) operation->OnRegistered(ok, streamId);
      },
      [self](oxhelper::BCommand& command, const ITransferProtocol::ReplyCallback& sent) {
        if (const auto operation = self()) operation->HandleTransferPackage(command, sent);
      },
      [self](const std::shared_ptr<FileTransferProgress>& progress) {
        if (const auto operation = self()) operation->OnFileTransferProgress(progress);
      });
}

void ClassicalFileTransferOperationOutgoingTransfer::OnRegistered(bool ok, std::uint32_t streamId) {
  if (IsFinished()) return;
  // StopTransfer does not touch the queue, so a failed registration has to move it on here;
  // otherwise the operations behind this one would wait.
  if (!ok) {
    AbortOperation();
    MoveQueueOn();
    return;
  }
  streamId_.store(streamId);
  outgoing_->SetTransferStreamId(streamId);
  const std::weak_ptr<ClassicalFileTransferOperationTransferBase> weak = weak_from_this();
  // The waiter is set before the walk starts, so the first entry found cannot arrive without one.
  // The reference is locked twice: once to post the task, and again when the task runs, as the
  // operation may be gone by then.
  outgoing_->SetEntryWaiter([weak] {
    const auto self = weak.lock();
    if (!self) return;
    static_cast<ClassicalFileTransferOperationOutgoingTransfer&>(*self).PostToService([weak] {
      if (const auto operation = weak.lock())
        static_cast<ClassicalFileTransferOperationOutgoingTransfer&>(*operation).ResumeAfterWalk();
    });
  });
  walker_->Start();
  // No file has been announced yet, so acknowledgeTag_ is 0 and movedPast_ is -1. Tag 0 therefore
  // passes the checks in NextEntryAfter and starts the announcing.
  PostNextEntry(0);
}

// The options' commands service is preferred, then the protocol's. With neither, the task runs
// before this call returns, so callers must not rely on it running later.
void ClassicalFileTransferOperationOutgoingTransfer::PostToService(std::function<void()> task) const {
  const auto& options = GetParticipantOptions();
  std::shared_ptr<DataTransceiverCommandsService> service = options ? options->GetCommandsService() : nullptr;
  if (!service && GetProtocol()) service = GetProtocol()->GetCommandsService();
  if (service)
    service->Post(std::move(task));
  else
    task();
}

void ClassicalFileTransferOperationOutgoingTransfer::PostNextEntry(std::uint32_t tag) {
  const std::weak_ptr<ClassicalFileTransferOperationTransferBase> weak = weak_from_this();
  PostToService([weak, tag] {
    if (const auto self = weak.lock())
      static_cast<ClassicalFileTransferOperationOutgoingTransfer&>(*self).NextEntryAfter(tag);
  });
}

// An entry that arrives while nobody waits changes nothing, because SendNextEntry will find it by
// itself. When several are posted during one wait, the first clears the flag and the others are
// dropped.
void ClassicalFileTransferOperationOutgoingTransfer::ResumeAfterWalk() {
  if (IsFinished() || !waitingForWalk_) return;
  waitingForWalk_ = false;
  SendNextEntry();
}

// Suppose the file with tag 3 is both completed and aborted, so tag 3 is posted twice. The first
// call sets movedPast_ to 3 and announces the next file as tag 4; the second no longer matches
// acknowledgeTag_. If the walk had no next file ready, acknowledgeTag_ is still 3 and movedPast_
// stops the second call.
void ClassicalFileTransferOperationOutgoingTransfer::NextEntryAfter(std::uint32_t tag) {
  // Another file was announced since, or this one was moved past already.
  if (IsFinished() || acknowledgeTag_.load() != tag || movedPast_ == static_cast<std::int64_t>(tag)) return;
  movedPast_ = tag;
  SendNextEntry();
}

void ClassicalFileTransferOperationOutgoingTransfer::SendNextEntry() {
  // A loop, not a recursion: a run of directories does not grow the stack.
  while (!IsFinished()) {
    std::shared_ptr<File> entry;
    const ClassicalFileTransferOutgoing::NextFile next = outgoing_->TakeNextFile(entry);
    if (next == ClassicalFileTransferOutgoing::NextFile::Pending) {
      // The walk's next entry or its end posts ResumeAfterWalk.
      waitingForWalk_ = true;
      return;
    }
    // Ended means that the walk is over and its entries are used up, unlike Pending. The end reply
    // goes out before the engine is told to stop and the transfer is marked finished.
    if (next == ClassicalFileTransferOutgoing::NextFile::Ended) {
      if (!outgoing_->SendEndOfFileTransfer()) oxhelper::LogText(L"SendEndOfFileTransfer failed.", 300);
      if (GetProtocol()) GetProtocol()->StopOutgoingTransfer(GetTransferId(), false);
      FinishTransfer();
      return;
    }
    if (entry->IsDirectory()) {
      // A directory needs no decision from the partner and takes no tag, so the loop goes straight
      // on to the next entry.
      SendDirectory(entry);
      continue;
    }
    // False means the file could not be looked up in the group or has no source. It is passed over
    // and the loop takes the next entry.
    if (SendFile(entry)) return;
  }
}

// A directory that cannot be published is logged and left out of the status report, but it does
// not end the transfer.
void ClassicalFileTransferOperationOutgoingTransfer::SendDirectory(const std::shared_ptr<File>& entry) {
  if (!outgoing_->PublishNewDirectory(*entry, GetTargetDirectory())) {
    oxhelper::LogText(L"SendDirectory failed.", 300);
    return;
  }
  if (const auto handler = GetStatusHandler()) handler->OnDirectoryHandled(entry, GetTargetDirectory(), false);
}

bool ClassicalFileTransferOperationOutgoingTransfer::SendFile(const std::shared_ptr<File>& entry) {
  // The first file gets tag 1, which leaves 0 for the time before any file. Raising the tag first
  // also makes moves still posted for the previous file stale.
  const std::uint32_t tag = acknowledgeTag_.fetch_add(1) + 1;
  // Entries are taken in the order they joined the group, each a File of its
  // own: the next one lies past the file sent last.
  const std::int32_t index = GetFileGroup()->IndexOf(entry, searchFrom_);
  if (index < 0) return false;
  // A file found at index 4 makes the next search begin at 5, so a long group is not scanned from
  // its start for every file.
  searchFrom_ = static_cast<std::size_t>(index) + 1;
  const auto source = outgoing_->GetFileDataSource();
  if (!source) return false;
  // This selects the file in the source; the path check, the checksum and the error report below
  // all use that selection.
  source->SetCurrentFile(index, false);
  // The index and the flags are set before the announcement goes out, because the partner's
  // decision may come back while PublishNewFile is still returning. HandleRequestNewFile drops a
  // decision that finds awaitingDecision_ false.
  currentIndex_.store(static_cast<std::uint32_t>(index));
  sending_.store(false);
  awaitingDecision_.store(true);
  const bool serving = GetTransferKind() == ClassicalFileTransferBase::kOutgoingServer;
  int error = 0;
  if (OutgoingTransferCanOpen(source->GetCurrentFilePath(), root_, error)) {
    std::uint32_t check = 0;
    if (serving) {
      // The whole file's sum; one an Abort cut short is no sum of the file.
      const Crc32Result crc = source->ComputeCrc32(outgoing_->GetOperationEvent(), 0);
      // An incomplete sum leaves check at 0, the same value a client's upload sends.
      if (crc.complete) check = crc.value;
    }
    if (!outgoing_->PublishNewFile(*entry, check, tag, GetTargetDirectory()))
      oxhelper::LogText(L"SendFile failed.", 300);
    return true;
  }
  // The unreadable file is not announced; the answer to this error decides how to go on. When
  // serving, flag 1 makes a skip tell the partner, while the client's flag 0 just moves to the
  // next entry. Returning true keeps the loop from running ahead of that answer.
  outgoing_->HandleOutgoingTransferError_OpenFileFailed(source->GetCurrentFilePath(), error, ResumeWith(serving ? 1 : 0));
  return true;
}

void ClassicalFileTransferOperationOutgoingTransfer::HandleRequestNewFile(const oxhelper::BCommand& command) {
  // Only the decision on the file announced last is taken.
  if (!awaitingDecision_.exchange(false)) return;
  // A width of 0 means the parameter is absent: a command without a type counts as Overwrite, and
  // one without an offset starts at 0.
  const auto [typeWidth, typeValue] = command.GetParamInt(ClassicalFileTransferParam::ResumeType);
  const auto type = static_cast<Resume>(typeWidth != 0 ? typeValue : static_cast<std::int32_t>(Resume::Overwrite));
  const auto [offsetWidth, offsetValue] = command.GetParamUInt64(ClassicalFileTransferParam::StartOffset);
  const std::uint64_t offset = offsetWidth != 0 ? offsetValue : 0;
  SetCurrentFileOffset(offset);
  switch (type) {
    case Resume::Overwrite:
      StartFile(false, offset);
      return;
    case Resume::Resume: {
      const std::shared_ptr<File> file = CurrentFile();
      const auto source = outgoing_->GetFileDataSource();
      // An offset equal to the size is accepted. For a file of 1000 bytes, offset 1000 can resume,
      // while 1001 sends the file anew from 0.
      bool resume = file && source && offset <= file->GetSize();
      if (resume && GetTransferKind() == ClassicalFileTransferBase::kOutgoingServer) {
        // An incomplete sum (the file shorter than the offset, an Abort)
        // counts as unequal: the file is sent anew.
        const auto [crcWidth, partnerCrc] = command.GetParamUInt(ClassicalFileTransferParam::Crc);
        // When serving, an absent or zero checksum rules out a resume before the local file is
        // read. A client's upload resumes on the offset alone.
        resume = crcWidth != 0 && partnerCrc != 0;
        if (resume) {
          const Crc32Result local = source->ComputeCrc32(outgoing_->GetOperationEvent(), offset);
          resume = local.complete && local.value == partnerCrc;
        }
      }
      if (resume) {
        StartFile(false, offset);
      } else {
        // The progress was already set to the partner's offset above, so it goes back to 0 before
        // the file is restarted.
        SetCurrentFileOffset(0);
        StartFile(true, 0);
      }
      return;
    }
    case Resume::Skip:
      CompleteCurrentFile(1);
      return;
    default:
      // An unknown type ends the whole transfer rather than this file alone. The queue is not told
      // here, since this runs inside a command.
      StopTransfer(1);
      return;
  }
}

void ClassicalFileTransferOperationOutgoingTransfer::StartFile(bool restart, std::uint64_t offset) {
  // An older partner ends the file by its size: no end of the engine's goes out.
  fileEnds_.store(OutgoingTransferIsCurrent(GetParticipantOptions()) ? 0 : 1);
  // Both fields are set before the engine starts, as its threads may report a failure or the end
  // of a short file right away, and those reports are ignored while sending_ is false.
  sending_.store(true);
  if (GetProtocol()) GetProtocol()->StartOutgoingItem(GetTransferId(), currentIndex_.load(), restart, offset);
}

void ClassicalFileTransferOperationOutgoingTransfer::HandleTransferPackage(oxhelper::BCommand& command,
                                                                           const ITransferProtocol::ReplyCallback& sent) {
  const auto& options = GetParticipantOptions();
  const bool current = OutgoingTransferIsCurrent(options);
  const oxhelper::ByteArrayTuple data = command.GetParam(ChunkParam::ChunkData);
  const bool hasData = data.first > 0 && data.second;
  // A current partner gets the engine's chunk unchanged. For an older one the data is repacked
  // with the file's tag and a restart flag, which is 0 when the engine gave none. Both ways hand
  // over `sent`, so the engine's pacing is the same.
  if (command.HasParam(ChunkParam::DataChunk)) {
    // The chunk's data waits in the session's send queue until a carrier takes
    // it: the engine hears of that through `sent` and reads no more meanwhile.
    if (current) {
      Sender().Send(command, sent);
      return;
    }
    const auto chunk = CreateCommand<OXCmdClassicalFileTransferPublishFileChunk>();
    chunk->AddParamUInt(ClassicalFileTransferParam::AcknowledgeTag, acknowledgeTag_.load());
    chunk->AddParamByte(ClassicalFileTransferParam::RestartFlag, ReadChunkByte(command, ChunkParam::Restart).value_or(0));
    if (hasData) chunk->AddParamByteArray(ClassicalFileTransferParam::ChunkBytes, data);
    Sender().Send(*chunk, sent);
    return;
  }
  if (ReadChunkByte(command, ChunkParam::ItemEnd) == kItemFailed) {
    // A file no longer sent (skipped, ended) is not reported.
    if (!sending_.load()) return;
    const int error = errno;
    // Flag 0 means that a skip chosen for this failure moves on without a finish message to the
    // partner.
    outgoing_->HandleOutgoingTransferError_SendFileChunkFailed(CurrentFilePath(), error, ResumeWith(0));
    return;
  }
  // An older partner gets none of the engine's other commands; it is served with the repacked
  // chunks alone.
  if (!current) return;
  // The command is sent before the end is counted. In the other order the next announcement could
  // overtake this file's end.
  SendCommand(command);
  if (ReadChunkByte(command, ChunkParam::ItemEnd) == kItemCompleted) OnFileEnd();
}

void ClassicalFileTransferOperationOutgoingTransfer::OnFileEnd() {
  // For a current partner the count starts at 0: the first end makes it 1 and returns, the second
  // makes it 2 and moves on. For an older one StartFile sets it to 1, so the engine's completion
  // alone is enough.
  if (!sending_.load() || fileEnds_.fetch_add(1) + 1 < 2) return;
  // The exchange lets one caller post the move, even if two ends arrive on different threads or an
  // abort clears the flag meanwhile.
  if (sending_.exchange(false)) PostNextEntry(acknowledgeTag_.load());
}

void ClassicalFileTransferOperationOutgoingTransfer::HandleFileChunkAcknowledge(const oxhelper::BCommand& command) {
  const auto& protocol = GetProtocol();
  // Only a legacy partner acknowledges this way, and only the file sent now.
  if (!protocol || OutgoingTransferIsCurrent(GetParticipantOptions()) || !sending_.load()) return;
  const auto [tagWidth, tag] = command.GetParamUInt(ClassicalFileTransferParam::AcknowledgeTag);
  // An acknowledgement without a tag is accepted for the current file; one that names another
  // file's tag is dropped.
  if (tagWidth != 0 && tag != acknowledgeTag_.load()) return;
  // The partner's answer is rewritten as the engine's own acknowledgement for this transfer and
  // the current file's index, so the engine can go on as if a current partner had replied.
  auto acknowledgement = std::make_shared<OXCmdDataTransceiverChunks>(kChunkCommandClass);
  acknowledgement->AddParamUInt(ChunkParam::TransferId, GetTransferId());
  acknowledgement->AddParamUInt(ChunkParam::SecondRequestValue, currentIndex_.load());
  acknowledgement->AddParamByte(ChunkParam::Acknowledgement, 0);
  acknowledgement->AddParamByte(ChunkParam::TransferKind, kOutgoingTransferEngineKind);
  protocol->ProcessCommand(acknowledgement);
}

void ClassicalFileTransferOperationOutgoingTransfer::HandleAbortCommand(const oxhelper::BCommand& command) {
  // With the flag set the partner ends the whole transfer; without it, just the current file is
  // dropped. Both pass 0, and for a single file that means no finish message goes back.
  if (ReadClassicalFileTransferAbortFlag(command))
    StopTransfer(0);
  else
    CompleteCurrentFile(0);
}

void ClassicalFileTransferOperationOutgoingTransfer::HandleErrorCommand(
    const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command || !outgoing_ || IsFinished()) return;
  const auto [width, errorType] = command->GetParamInt(ClassicalFileTransferParam::ErrorType);
  if (width == 0) return;
  const auto serialization = GetSerialization();
  switch (errorType) {
    case ClassicalFileTransferErrorType::Refused:
      if (const auto handler = GetStatusHandler()) handler->OnRequestRefused(ClassicalFileTransferRefusedRequest::Upload);
      // The partner has refused, so unlike StopTransfer this sends no cancel or end message.
      // Marking the operation finished first makes callbacks that arrive during the teardown
      // return early.
      SetFinished();
      EndEngineTransfer(true);
      walker_->Cancel();
      outgoing_->EndWalk();
      outgoing_->CloseSource();
      return;
    case ClassicalFileTransferErrorType::FileExists: {
      const std::shared_ptr<File> partner = serialization ? serialization->GetFile(*command) : nullptr;
      if (!partner || !outgoing_->GetFileDataSource()) return;
      // The size of the partner's existing file becomes the progress of the local one. With 400
      // bytes already there, the file counts as 400 bytes transferred until a decision changes it.
      SetCurrentFileOffset(partner->GetSize());
      const std::shared_ptr<File> local = CurrentFile();
      outgoing_->HandleOutgoingTransferError_FileExists(
          command, CurrentFilePath(), AppendPath(GetTargetDirectory(), local ? local->GetPath() : std::string()), local,
          partner, acknowledgeTag_.load(), ResumeWith(0));
      return;
    }
    case ClassicalFileTransferErrorType::FileOperationFailed: {
      // The partner's file is optional here: without it the progress stays as it was, and the
      // error is still reported.
      if (const std::shared_ptr<File> partner = serialization ? serialization->GetFile(*command) : nullptr)
        SetCurrentFileOffset(partner->GetSize());
      outgoing_->HandleOutgoingTransferError_Error(command, CurrentFilePath(), ResumeWith(0));
      return;
    }
    case ClassicalFileTransferErrorType::TargetDirectoryFailed: {
      const auto [codeWidth, code] = command->GetParamInt(ClassicalFileTransferParam::Result);
      // Flag 1 makes a skip send a finish message to the partner, unlike the two cases above. A
      // missing result code is reported as 0.
      outgoing_->HandleOutgoingTransferError_PartnerFailed(CurrentFilePath(), codeWidth != 0 ? code : 0, ResumeWith(1));
      return;
    }
    default:
      return;
  }
}

// The answer may come long after the question, so the callback holds the operation weakly and does
// nothing once it is gone.
std::function<void(ClassicalFileTransferResumeType)> ClassicalFileTransferOperationOutgoingTransfer::ResumeWith(
    int flag) {
  const std::weak_ptr<ClassicalFileTransferOperationTransferBase> weak = weak_from_this();
  return [weak, flag](Resume type) {
    if (const auto self = weak.lock())
      static_cast<ClassicalFileTransferOperationOutgoingTransfer&>(*self).HandleResume(type, flag);
  };
}

// Overwrite resets the progress but starts nothing; the file starts when the partner's
// RequestNewFile arrives. Skip and GiveUp drop this file alone, and other answers stop the
// transfer. Those come outside a command, so the queue is moved on here.
void ClassicalFileTransferOperationOutgoingTransfer::HandleResume(Resume type, int flag) {
  if (IsFinished()) return;
  switch (type) {
    case Resume::Undecided:
    case Resume::Resume:
      return;
    case Resume::Overwrite:
      SetCurrentFileOffset(0);
      return;
    case Resume::Skip:
    case Resume::GiveUp:
      CompleteCurrentFile(flag);
      return;
    default:
      StopTransfer(flag);
      MoveQueueOn();
      return;
  }
}

int ClassicalFileTransferOperationOutgoingTransfer::CompleteCurrentFile(int flag) {
  if (IsFinished()) return 1;
  // Both flags are cleared before the engine is told to cancel, so a late decision, read failure
  // or file end for this file finds nothing to act on.
  awaitingDecision_.store(false);
  sending_.store(false);
  if (GetProtocol()) GetProtocol()->CancelOutgoingItem(GetTransferId(), currentIndex_.load());
  outgoing_->CloseSource();
  const std::uint32_t tag = acknowledgeTag_.load();
  if (flag == 1) {
    const int sent = outgoing_->SendTransferFinished(1);
    // The client's upload goes on by itself: its Abort tells the receiver to
    // wait for the next announcement, which must then come. The serving side
    // waits for the partner's Abort or next command.
    if (GetTransferKind() == ClassicalFileTransferBase::kOutgoingClient) PostNextEntry(tag);
    return sent;
  }
  PostNextEntry(tag);
  return 1;
}

// A second call returns 1 and sends nothing, because the first has marked the operation finished.
// The engine and the walk are stopped before the source is closed, and the partner then gets the
// cancel message followed by the end reply. The queue is left to the caller.
int ClassicalFileTransferOperationOutgoingTransfer::StopTransfer(int flag) {
  if (IsFinished() || !outgoing_) return 1;
  EndEngineTransfer(true);
  walker_->Cancel();
  outgoing_->EndWalk();
  SetFinished();
  awaitingDecision_.store(false);
  sending_.store(false);
  outgoing_->CloseSource();
  const int result = outgoing_->SendTransferCancelled(flag);
  if (!outgoing_->SendEndOfFileTransfer()) oxhelper::LogText(L"SendEndOfFileTransfer failed.", 300);
  return result;
}

// This is the regular end, reached when no entry is left. The walk is over by then, so it is not
// cancelled, and the engine is told that the transfer was not cancelled.
void ClassicalFileTransferOperationOutgoingTransfer::FinishTransfer() {
  SetFinished();
  outgoing_->CloseSource();
  EndEngineTransfer(false);
  MoveQueueOn();
}

void ClassicalFileTransferOperationOutgoingTransfer::EndEngineTransfer(bool cancelled) const {
  // The posted task holds its own reference to the protocol and a copy of the id, not this
  // operation, so it still runs correctly if the operation is destroyed first.
  const std::shared_ptr<ITransferProtocol> protocol = GetProtocol();
  if (!protocol) return;
  const std::uint32_t transferId = GetTransferId();
  const std::shared_ptr<DataTransceiverCommandsService> service = protocol->GetCommandsService();
  if (service)
    service->Post([protocol, transferId, cancelled] { protocol->EndTransfer(transferId, cancelled); });
  else
    protocol->EndTransfer(transferId, cancelled);
}

void ClassicalFileTransferOperationOutgoingTransfer::MoveQueueOn() const {
  const std::weak_ptr<ClassicalFileTransferOperationQueue> weak = queue_;
  if (weak.expired()) return;
  // Posting lets the current call unwind before the queue starts its next operation, as long as a
  // commands service exists.
  PostToService([weak] {
    if (const auto queue = weak.lock()) queue->MoveOn();
  });
}

int ClassicalFileTransferOperationOutgoingTransfer::AbortOperation() { return StopTransfer(1); }

void ClassicalFileTransferOperationOutgoingTransfer::OnFileTransferProgress(
    const std::shared_ptr<FileTransferProgress>& progress) {
  if (!progress || !outgoing_) return;
  const bool current = OutgoingTransferIsCurrent(GetParticipantOptions());
  // A client's upload to an older partner reports no counts; a serving transfer reports them to
  // both kinds of partner.
  if (GetTransferKind() != ClassicalFileTransferBase::kOutgoingServer && !current) return;
  const auto count = static_cast<std::uint32_t>(current ? progress->GetItemCount() : progress->GetFileCount());
  // While groups are still open, counts such as 10 and 20 pass and 11 to 19 do not. Once all
  // groups are complete any count passes, so the final one is not lost.
  if (!progress->AreAllGroupsComplete() && count % 10 != 0) return;
  const std::uint64_t total = GetFileGroup()->GetTotalSize();
  {
    std::lock_guard lock(progressMutex_);
    // The same count is sent again if the total size has grown. Both remembered values start at 0,
    // so an empty first report is dropped.
    if (count == lastCount_ && total == lastTotal_) return;
    lastCount_ = count;
    lastTotal_ = total;
  }
  outgoing_->SendFileRecursionStatus(count, total);
}

void ClassicalFileTransferOperationOutgoingTransfer::SetCurrentFileOffset(std::uint64_t offset) {
  // The index may name no file in the group; the progress is then left alone.
  if (const std::shared_ptr<File> file = CurrentFile()) file->SetTransferredSize(offset);
}

std::shared_ptr<File> ClassicalFileTransferOperationOutgoingTransfer::CurrentFile() const {
  return GetFileGroup()->GetFile(currentIndex_.load());
}

std::string ClassicalFileTransferOperationOutgoingTransfer::CurrentFilePath() const {
  return GetFileGroup()->GetFilePath(static_cast<std::size_t>(currentIndex_.load()));
}

void ClassicalFileTransferOperationOutgoingTransfer::HandleStatusChange(
    TransferStatusEvent type, const std::shared_ptr<FileTransferProgress>& progress, std::int32_t extra) {
  // Only the engine's word that the file is complete moves on.
  if (type == TransferStatusEvent::Completed) OnFileEnd();
  ClassicalFileTransferOperationTransferBase::HandleStatusChange(type, progress, extra);
}

}  // namespace oxdatatransceiver
