/*
 * Receives files and directories from the partner, as a client's download or on the serving side.
 * BeginFileTransfer registers the sink with the transfer engine; then each announced entry is
 * checked against the root and the limits, added to the file group and opened, and the sender is
 * told where to start. File chunks are repacked for the engine, whose answers go back to the
 * partner through HandleTransferPackage. Questions to the user return through Continuation,
 * possibly after the operation has ended. The current index, the remaining bytes and the
 * acknowledge tag describe the one file in progress, so files are handled one after another.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationIncomingTransfer.h"

#include <boost/format.hpp>

#include <cstdint>
#include <utility>

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "datatransceiver/ChunkCommand.h"
#include "datatransceiver/DataTransceiverCommandsService.h"
#include "datatransceiver/FileTransferProgress.h"
#include "datatransceiver/ITransferProtocol.h"
#include "datatransceiver/TransferSessionOptions.h"
#include "datatransceiver/UncarriedBudget.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferIncoming.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferSerialization.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferStatusHandlerServer.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileController.h"
#include "datatransceiver/files/FileDataSinkFileListDarwin.h"
#include "datatransceiver/files/FileGroup.h"
#include "datatransceiver/files/FileGroups.h"
#include "datatransceiver/files/FileHelpers.h"

namespace oxdatatransceiver {

namespace {

// The engine's wire kind of the classical file transfer.
constexpr std::uint8_t kEngineTransferKind = 2;

// The frame of a chunk for the local engine: the transfer id and kind, to which the caller adds
// what the chunk is about.
std::shared_ptr<OXCmdDataTransceiverChunks> EngineChunk(std::uint32_t transferId) {
  auto chunk = std::make_shared<OXCmdDataTransceiverChunks>(kChunkCommandClass);
  chunk->AddParamUInt(ChunkParam::TransferId, transferId);
  chunk->AddParamByte(ChunkParam::TransferKind, kEngineTransferKind);
  return chunk;
}

}  // namespace

std::shared_ptr<ClassicalFileTransferOperationIncomingTransfer> ClassicalFileTransferOperationIncomingTransfer::Create(
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, ClassicalFileTransferPathResolver root,
    std::string targetDirectory, std::vector<std::string> names,
    std::shared_ptr<ClassicalFileTransferIncoming> transferObject, std::shared_ptr<ITransferProtocol> protocol,
    std::uint32_t operationId, std::uint32_t transferId, std::size_t mostEntries) {
  // The operation has to be owned by a shared_ptr: weak_from_this is empty otherwise, and the
  // engine's callback and the user's answers would then do nothing.
  return std::make_shared<ClassicalFileTransferOperationIncomingTransfer>(
      std::move(options), std::move(root), std::move(targetDirectory), std::move(names), std::move(transferObject),
      std::move(protocol), operationId, transferId, mostEntries);
}

std::shared_ptr<ClassicalFileTransferOperationIncomingTransfer>
ClassicalFileTransferOperationIncomingTransfer::CreateDownload(
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, ClassicalFileTransferPathResolver root,
    std::string sourceDirectory, std::string targetDirectory, std::vector<std::string> names,
    std::shared_ptr<ClassicalFileTransferIncoming> transferObject, std::shared_ptr<ITransferProtocol> protocol,
    std::uint32_t operationId, std::uint32_t transferId, std::size_t mostEntries) {
  return std::make_shared<ClassicalFileTransferOperationIncomingTransfer>(
      std::move(options), std::move(root), std::move(sourceDirectory), std::move(targetDirectory), std::move(names),
      std::move(transferObject), std::move(protocol), operationId, transferId, mostEntries);
}

// Without a source directory of its own the root's text serves as one. The root is passed on as a
// copy, not moved, because GetRootText is called in the same argument list, where the order of
// evaluation is not fixed.
ClassicalFileTransferOperationIncomingTransfer::ClassicalFileTransferOperationIncomingTransfer(
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, ClassicalFileTransferPathResolver root,
    std::string targetDirectory, std::vector<std::string> names,
    std::shared_ptr<ClassicalFileTransferIncoming> transferObject, std::shared_ptr<ITransferProtocol> protocol,
    std::uint32_t operationId, std::uint32_t transferId, std::size_t mostEntries)
    : ClassicalFileTransferOperationIncomingTransfer(std::move(options), root, root.GetRootText(),
                                                     std::move(targetDirectory), std::move(names),
                                                     std::move(transferObject), std::move(protocol), operationId,
                                                     transferId, mostEntries) {}

// The target directory goes both to the base and into the new FileGroup, so it is copied: a move
// in one argument could empty it before the other reads it. The transfer object is likewise copied
// for the base and moved only afterwards into incoming_.
ClassicalFileTransferOperationIncomingTransfer::ClassicalFileTransferOperationIncomingTransfer(
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, ClassicalFileTransferPathResolver root,
    std::string sourceDirectory, std::string targetDirectory, std::vector<std::string> names,
    std::shared_ptr<ClassicalFileTransferIncoming> transferObject, std::shared_ptr<ITransferProtocol> protocol,
    std::uint32_t operationId, std::uint32_t transferId, std::size_t mostEntries)
    : ClassicalFileTransferOperationTransferBase(std::move(options), std::move(sourceDirectory), targetDirectory,
                                                 std::move(names), transferObject, std::move(protocol),
                                                 std::make_shared<FileGroup>(targetDirectory), operationId,
                                                 transferId),
      root_(std::move(root)),
      incoming_(std::move(transferObject)),
      mostEntries_(mostEntries) {
  // The sink is built over the same group that AddToGroup fills, so an index from there also
  // selects the entry in the sink.
  if (incoming_) incoming_->CreateSink(std::make_shared<FileGroups>(GetFileGroup()), root_.GetRoot());
}

ClassicalFileTransferOperationIncomingTransfer::~ClassicalFileTransferOperationIncomingTransfer() {
  // Covers an operation that goes away without SetFinished. The exchange leaves 0 behind, so the
  // same bytes are not given back twice.
  const std::uint64_t kept = keptBytes_.exchange(0);
  if (kept == 0) return;
  if (const std::shared_ptr<UncarriedBudget> budget = KeptBudget()) budget->Release(kept);
}

ClassicalFileTransferOperation::CommandTypes ClassicalFileTransferOperationIncomingTransfer::GetHandledCommandTypes()
    const {
  return {ClassicalFileTransferCommandType::BeginFileTransfer, ClassicalFileTransferCommandType::FileRecursionStatus,
          ClassicalFileTransferCommandType::EndFileTransfer,   ClassicalFileTransferCommandType::NewDirectory,
          ClassicalFileTransferCommandType::NewFile,           ClassicalFileTransferCommandType::FileChunk,
          ClassicalFileTransferCommandType::Error,             ClassicalFileTransferCommandType::Abort};
}

int ClassicalFileTransferOperationIncomingTransfer::StartOperation() {
  // The base has to start first. If it does not, no request goes out, and the 0 ends the
  // operation.
  if (ClassicalFileTransferOperationTransferBase::StartOperation() != kStarted) return 0;
  const auto request = CreateCommand<OXCmdClassicalFileTransferRequestOutgoingTransfer>();
  return SendTransferRequest(*request, ClassicalFileTransferPath::Directory, GetSourceDirectory()) ? kStarted : 0;
}

void ClassicalFileTransferOperationIncomingTransfer::HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  // The handlers below use incoming_ without a test of their own and rely on this one.
  if (!command || !incoming_) return;
  switch (command->GetCommandType()) {
    case ClassicalFileTransferCommandType::BeginFileTransfer:
      HandleReplyBeginFileTransfer();
      return;
    case ClassicalFileTransferCommandType::NewFile:
      HandlePublishNewFile(command);
      return;
    case ClassicalFileTransferCommandType::FileChunk:
      HandlePublishFileChunk(*command);
      return;
    case ClassicalFileTransferCommandType::FileRecursionStatus:
      HandleReplyFileRecursionStatus(*command);
      return;
    case ClassicalFileTransferCommandType::NewDirectory:
      HandlePublishNewDirectory(*command);
      return;
    case ClassicalFileTransferCommandType::EndFileTransfer:
      HandleReplyEndFileTransfer();
      return;
    case ClassicalFileTransferCommandType::Abort:
      HandleAbortCommand(*command);
      return;
    default:
      return;
  }
}

void ClassicalFileTransferOperationIncomingTransfer::HandleReplyBeginFileTransfer() {
  const auto& protocol = GetProtocol();
  if (!protocol) return;
  // The engine keeps the callback, so it gets a weak pointer: the registration neither keeps the
  // operation alive nor calls into one that is gone.
  const std::weak_ptr<ClassicalFileTransferOperationTransferBase> weak = weak_from_this();
  protocol->RegisterReceivingFiles(GetTransferId(), incoming_->GetSink(),
                                   [weak](oxhelper::BCommand& command, const ITransferProtocol::ReplyCallback&) {
                                     // The cast down is sound because the weak pointer was taken
                                     // from this very object.
                                     if (const auto self = weak.lock())
                                       static_cast<ClassicalFileTransferOperationIncomingTransfer&>(*self)
                                           .HandleTransferPackage(command);
                                   });
}

void ClassicalFileTransferOperationIncomingTransfer::HandleReplyFileRecursionStatus(const oxhelper::BCommand& command) {
  // A width of 0 means that the parameter is missing, which counts as 0. The totals are the
  // partner's announcement only; the entry limit in Admits counts what is really in the group.
  const auto [countWidth, count] = command.GetParamUInt(ClassicalFileTransferParam::EntriesFound);
  const auto [bytesWidth, bytes] = command.GetParamUInt64(ClassicalFileTransferParam::BytesFound);
  GetFileGroup()->SetAnnouncedTotals(static_cast<std::int32_t>(countWidth != 0 ? count : 0),
                                     bytesWidth != 0 ? bytes : 0);
}

std::shared_ptr<UncarriedBudget> ClassicalFileTransferOperationIncomingTransfer::KeptBudget() const {
  const auto& options = GetParticipantOptions();
  const auto& session = options ? options->GetSessionOptions() : nullptr;
  // Null without options or a session, in which case nothing is charged or released.
  return session ? session->GetKeptBudget() : nullptr;
}

// Decides whether an announced entry may join the group. Refused concerns this entry alone, while
// PastBound makes the callers cancel the whole transfer. The budget comes last, so that an entry
// turned down for another reason has reserved nothing.
ClassicalFileTransferOperationIncomingTransfer::Admission ClassicalFileTransferOperationIncomingTransfer::Admits(
    const File* entry, std::uint64_t bytes) {
  if (!entry) return Admission::Refused;
  // Tested before the entry is added: with a limit of 3, the fourth entry finds a count of 3 and
  // is turned away.
  if (GetFileGroup()->GetFileCount() >= mostEntries_) {
    ++entriesRefused_;
    return Admission::PastBound;
  }
  const std::string& path = entry->GetPath();
  bool admitted = static_cast<bool>(root_.ResolveEntry(path));
  // A link needs two approvals, for its own path and for the target it points to.
  if (admitted && entry->IsSymbolicLink())
    admitted = root_.AllowsLink(path, oxhelper::WStringToString(entry->GetAttributes().Value(FileAttributeNames::kPosixSymLink)));
  if (!admitted) {
    ClassicalFileTransferPathResolver::LogRefused();
    return Admission::Refused;
  }
  // Kept until the transfer goes: charged to the session.
  const std::shared_ptr<UncarriedBudget> budget = KeptBudget();
  // The bytes are the serialized size of the announcing command, not the size of the file: what is
  // charged is the memory the entry holds.
  if (budget && !budget->Reserve(bytes)) {
    ++keptRefused_;
    return Admission::PastBound;
  }
  // Counted only after a successful reservation, so the release matches it: two commands of 120
  // and 80 bytes make 200, and 200 are given back at the end.
  if (budget) keptBytes_ += bytes;
  return Admission::Admitted;
}

void ClassicalFileTransferOperationIncomingTransfer::CancelPastBound() {
  // Cancelling already finished the operation, so a second call must not send another Abort.
  if (IsFinished()) return;
  const bool serving = GetTransferKind() == ClassicalFileTransferBase::kIncomingServer;
  // The client's cancel tells the sender itself; the serving side's transfer
  // object sends nothing on a cancel, so its Abort goes out here.
  AbortOperation();
  if (!serving) return;
  const auto abort = CreateCommand<OXCmdClassicalFileTransferAbort>();
  // A set flag stands for the whole transfer, as in HandleAbortCommand; a clear one would mean the
  // current file only.
  abort->AddParamByte(ClassicalFileTransferParam::AbortFlag, 1);
  if (!SendCommand(*abort)) oxhelper::LogText(L"SendCommand failed while sending OXCmdFT_Abort.", 300);
}

std::uint32_t ClassicalFileTransferOperationIncomingTransfer::AddToGroup(const std::shared_ptr<File>& entry) {
  GetFileGroup()->AddFile(entry);
  const auto count = static_cast<std::uint32_t>(GetFileGroup()->GetFileCount());
  // Indexes count from 0, so the third entry gives a count of 3 and the index 2. It is kept for
  // SkipCurrentFile and for the acknowledgement of an empty chunk.
  currentIndex_.store(count - 1);
  return count - 1;
}

void ClassicalFileTransferOperationIncomingTransfer::HandlePublishNewDirectory(const oxhelper::BCommand& command) {
  const auto handler = GetSideStatusHandler();
  if (!handler) return;
  // The serving side and the client differ in how the entry is made from the command, hence the
  // flag.
  const std::shared_ptr<File> entry = incoming_->CreateDirectoryFile(
      command, root_.GetRootText(), GetTransferKind() == ClassicalFileTransferBase::kIncomingServer);
  const Admission admission = Admits(entry.get(), command.GetSerializedSize());
  // One entry that is not allowed costs only an error report, and the transfer goes on. Past a
  // limit it is cancelled as a whole, since further entries would meet the same limit.
  if (admission != Admission::Admitted) {
    incoming_->HandleIncomingTransferError_CannotCreate();
    if (admission == Admission::PastBound) CancelPastBound();
    return;
  }
  const std::uint32_t index = AddToGroup(entry);
  const auto sink = incoming_->GetSink();
  // The path and CreateFileInternal below work on the sink's current entry, so the index has to be
  // set before either is used.
  sink->SetCurrentFileIndex(static_cast<std::int32_t>(index));
  // A directory that is there already is as good as one made.
  const std::optional<std::string> resolved = root_.Resolve(sink->GetCurrentFilePath());
  // The resolved path is the one examined. An announced link does not count as present even if a
  // directory is there, as the link itself has yet to be made.
  const bool present = !entry->IsSymbolicLink() && resolved && IsDirectory(*resolved) == 1;
  if (present || sink->CreateFileInternal(false)) {
    if (GetProtocol()) GetProtocol()->StartIncomingItem(GetTransferId(), index, 0);
    handler->OnDirectoryHandled(entry, GetTargetDirectory(), true);
  } else {
    incoming_->HandleIncomingTransferError_CannotCreate();
  }
}

void ClassicalFileTransferOperationIncomingTransfer::HandlePublishNewFile(
    const std::shared_ptr<oxhelper::BCommand>& command) {
  const std::shared_ptr<File> entry = incoming_->CreateFileFromCommand(*command, root_.GetRootText());
  const auto [tagWidth, tag] = command->GetParamUInt(ClassicalFileTransferParam::AcknowledgeTag);
  // Set anew for each file, with 0 when the command has none, so that an older partner's
  // acknowledgements do not carry the tag of the file before.
  acknowledgeTag_.store(tagWidth != 0 ? tag : 0);
  const auto sink = incoming_->GetSink();
  // Also covers an entry that could not be built: Admits answers null with Refused.
  const Admission admission = Admits(entry.get(), command->GetSerializedSize());
  if (admission != Admission::Admitted) {
    // Whatever the partner sends for it is written nowhere.
    sink->CloseFile();
    incoming_->HandleIncomingTransferError_CannotCreate();
    if (admission == Admission::PastBound) {
      CancelPastBound();
      return;
    }
    // The serving side's partner hears of it through the error; a client's
    // partner waits for the file's answer: it is skipped.
    if (GetTransferKind() == ClassicalFileTransferBase::kIncomingClient) incoming_->SendTransferFinished();
    return;
  }
  // From here on the entry is the current one, and SkipCurrentFile and CurrentFile refer to it. A
  // skip before this point would hit the previous entry, which is why the refusal above does not
  // use SkipCurrentFile.
  const std::uint32_t index = AddToGroup(entry);
  sink->SetCurrentFileIndex(static_cast<std::int32_t>(index));
  if (GetProtocol()) GetProtocol()->StartIncomingItem(GetTransferId(), index, 0);
  const std::string target = sink->GetCurrentFilePath();
  // The missing directories are made below the resolved (judged) parent.
  const std::optional<std::string> resolved = root_.ResolveEntry(target);
  const std::string parent = resolved ? GetDirectoryPart(*resolved) : std::string();
  // A target that does not resolve leaves the parent empty and ends in the same error as a
  // directory that cannot be made.
  if (parent.empty() || (IsDirectory(parent) != 1 && !CreateDirectories(parent))) {
    incoming_->HandleIncomingTransferError_CannotCreate();
    if (GetTransferKind() == ClassicalFileTransferBase::kIncomingClient) SkipCurrentFile();
    return;
  }
  // Only an existing readable file raises the question of resuming. Announced links and new files
  // go straight to the opening below.
  if (IsReadableFile(target) == 1 && !entry->IsSymbolicLink()) {
    const std::shared_ptr<File> existing = FileController::GetFileInfo(target, GetFileNamePart(target));
    if (existing) {
      // The size of the local file becomes the transferred size of the entry, which OpenTarget
      // later reads as the bytes already there. It has to be in place before the question, whose
      // answer leads there.
      SetCurrentFileOffset(existing->GetSize());
      // The partner's path: its directory joined with the name it announced.
      const std::string source = AppendPath(
          GetSourceDirectory(), GetClassicalFileTransferPath(*command, ClassicalFileTransferPath::Item));
      incoming_->HandleIncomingTransferNewFile_FileExists(command, target, source, entry, existing,
                                                          Continuation(&ClassicalFileTransferOperationIncomingTransfer::CheckNewFileTarget));
      // Nothing is opened or answered yet: the sender waits until the answer arrives in
      // CheckNewFileTarget.
      return;
    }
  }
  CheckNewFileTarget(Resume::Overwrite);
}

std::function<void(ClassicalFileTransferResumeType)> ClassicalFileTransferOperationIncomingTransfer::Continuation(
    void (ClassicalFileTransferOperationIncomingTransfer::*method)(Resume)) {
  // A question may stay open for long. The weak pointer lets the operation end meanwhile, and an
  // answer that comes too late is dropped.
  const std::weak_ptr<ClassicalFileTransferOperationTransferBase> weak = weak_from_this();
  return [weak, method](Resume type) {
    if (const auto self = weak.lock()) (static_cast<ClassicalFileTransferOperationIncomingTransfer&>(*self).*method)(type);
  };
}

// Takes the answer about an existing file. The two that need the file open it, and the rest (skip,
// cancel, give up) are sorted out by AcceptNewFile.
void ClassicalFileTransferOperationIncomingTransfer::CheckNewFileTarget(Resume type) {
  if (type == Resume::Overwrite || type == Resume::Resume) {
    OpenTarget(type);
    return;
  }
  AcceptNewFile(type);
}

void ClassicalFileTransferOperationIncomingTransfer::OpenTarget(Resume type) {
  const std::shared_ptr<File> file = CurrentFile();
  const auto sink = incoming_->GetSink();
  // The answer may come after the transfer was aborted, and no file must be created then.
  if (!file || !sink || IsFinished()) return;
  std::uint64_t localBytes = file->GetTransferredSize();
  Resume answer = Resume::Resume;
  // On the client, with 400 local bytes and "overwrite": a file announced with 1000 bytes keeps
  // the 400 and is answered as a resume, while one announced with 300 starts at 0 as an overwrite.
  // On the serving side both start at 0.
  if (type == Resume::Overwrite) {
    // The serving side writes an overwritten file anew; the client keeps
    // what it has when the announced file is not smaller.
    if (file->GetSize() < localBytes || GetTransferKind() == ClassicalFileTransferBase::kIncomingServer) {
      localBytes = 0;
      answer = Resume::Overwrite;
    }
  }
  // A file continued after its bytes keeps them; any other is written anew
  // (an existing one replaced only once it is complete).
  if (!sink->CreateFileInternal(localBytes != 0)) {
    incoming_->HandleIncomingTransferError_CreateFileFailed(
        sink->GetCurrentFilePath(), Continuation(&ClassicalFileTransferOperationIncomingTransfer::AcceptNewFile));
    // The sender gets no answer yet. AcceptNewFile sends one after a retry, or skips the file or
    // ends the transfer.
    return;
  }
  // Drops the offset taken from the existing file, which would otherwise count as received.
  if (localBytes == 0) file->SetTransferredSize(0);
  // The user is told what happens to the file: a kept prefix is resumed
  // (also on the answer "write anew", which keeps an equal prefix), a file
  // without one is written from the start (also on "resume", for a file
  // that is not there yet).
  if (const auto handler = GetSideStatusHandler()) {
    if (localBytes == 0)
      handler->OnFileWrittenFromStart(sink->GetCurrentFilePath(), GetTransferKind());
    else
      handler->OnFileResumed(sink->GetCurrentFilePath(), GetTransferKind());
  }
  AnswerNewFile(answer, localBytes);
}

// Tells the sender where to begin and sets up the count of missing bytes. The sink has to be open
// already, as the checksum and the seek use it.
void ClassicalFileTransferOperationIncomingTransfer::AnswerNewFile(Resume type, std::uint64_t localBytes) {
  const auto sink = incoming_->GetSink();
  std::uint32_t crc = 0;
  if (localBytes != 0) {
    if (GetTransferKind() == ClassicalFileTransferBase::kIncomingClient) {
      // Only the client sends a checksum of the part it keeps, for the sender to compare with its
      // own. On the serving side, or if the computation did not complete, the value stays 0.
      const Crc32Result result = sink->ComputeCrc32(incoming_->GetOperationEvent(), localBytes);
      if (result.complete) crc = result.value;
    }
    // After the checksum, so that writing continues right behind the kept bytes wherever the
    // reading stopped.
    sink->Seek(localBytes);
  }
  // Stored before the reply goes out, because the chunks it triggers are measured against it. With
  // 1000 bytes announced and 400 kept, 600 are missing.
  if (const std::shared_ptr<File> file = CurrentFile())
    remaining_.store(static_cast<std::int64_t>(file->GetSize()) - static_cast<std::int64_t>(localBytes));
  const auto reply = CreateCommand<OXCmdClassicalFileTransferRequestNewFile>();
  reply->AddParamUInt64(ClassicalFileTransferParam::StartOffset, localBytes);
  reply->AddParamInt(ClassicalFileTransferParam::ResumeType, static_cast<std::int32_t>(type));
  reply->AddParamUInt(ClassicalFileTransferParam::Crc, crc);
  if (!SendCommand(*reply)) oxhelper::LogText(L"SendCommand failed while sending OXCmdFT_ReplyNewFile.", 300);
}

// Carries out an answer that is not, or not yet, an opened file. Each branch leaves the sender
// with an outcome: an opened file, a skip or the end of the transfer.
void ClassicalFileTransferOperationIncomingTransfer::AcceptNewFile(Resume type) {
  switch (type) {
    case Resume::Overwrite:
    case Resume::Resume:
      // After a failed create: once more, on the partner's word.
      OpenTarget(type);
      return;
    case Resume::Skip:
      SkipCurrentFile();
      return;
    case Resume::Cancel:
      AbortOperation();
      return;
    case Resume::GiveUp:
      // Giving up costs the client just this file, but on the serving side it ends the transfer.
      if (GetTransferKind() == ClassicalFileTransferBase::kIncomingClient)
        SkipCurrentFile();
      else
        AbortOperation();
      return;
    default:
      // Nothing would answer the sender, who waits for it: the file is skipped.
      if (oxhelper::GetLogLevel() <= 300)
        oxhelper::LogFormatted(boost::wformat(L"AcceptNewFile: resume type (%1%) is invalid.") %
                                   static_cast<std::int32_t>(type),
                               300);
      SkipCurrentFile();
      return;
  }
}

// Turns the partner's file chunk into engine chunks: the data, then an item end when the file is
// complete. A chunk without data also completes the file, which is how an empty file gets its end.
void ClassicalFileTransferOperationIncomingTransfer::HandlePublishFileChunk(const oxhelper::BCommand& command) {
  const bool restart = command.GetParamBool(ClassicalFileTransferParam::RestartFlag).second;
  const oxhelper::ByteArrayTuple data = command.GetParam(ClassicalFileTransferParam::ChunkBytes);
  const bool hasData = data.first > 0 && data.second;
  auto chunk = EngineChunk(GetTransferId());
  chunk->AddParamByte(ChunkParam::DataChunk, 0);
  if (hasData) chunk->AddParam(ChunkParam::ChunkData, data.second.get(), data.first);
  chunk->AddParamByte(ChunkParam::Restart, restart ? 1 : 0);
  if (restart) {
    if (const std::shared_ptr<File> file = CurrentFile()) file->SetTransferredSize(0);
  }
  // Read before the engine gets the chunk, since its progress events change remaining_ through
  // HandleStatusChange.
  const std::int64_t remaining = remaining_.load();
  // With 600 bytes missing, a chunk of 512 does not complete the file; once progress has brought
  // the count to 88, a chunk of 88 does. At 0 or below, only a chunk without data completes it.
  const bool completes = !hasData || (remaining > 0 && remaining <= static_cast<std::int64_t>(data.first));
  FeedEngine(chunk);
  if (!hasData) {
    // For a chunk without data the acknowledgement is made here and takes the same way to the
    // partner as one from the engine.
    auto empty = EngineChunk(GetTransferId());
    empty->AddParamByte(ChunkParam::Acknowledgement, 0);
    empty->AddParamUInt(ChunkParam::SecondRequestValue, currentIndex_.load());
    HandleTransferPackage(*empty);
  }
  if (completes) {
    // Fed after the data, so that the engine has the last bytes before it closes the item.
    auto end = EngineChunk(GetTransferId());
    end->AddParamByte(ChunkParam::ItemEnd, kItemCompleted);
    FeedEngine(end);
  }
}

void ClassicalFileTransferOperationIncomingTransfer::FeedEngine(const std::shared_ptr<oxhelper::BCommand>& chunk) const {
  // This goes to the local engine; SendCommand is what reaches the partner.
  if (GetProtocol()) GetProtocol()->ProcessCommand(chunk);
}

void ClassicalFileTransferOperationIncomingTransfer::HandleTransferPackage(oxhelper::BCommand& command) {
  const auto& options = GetParticipantOptions();
  const std::optional<std::uint8_t> acknowledgement = ReadChunkByte(command, ChunkParam::Acknowledgement);
  const std::optional<std::uint8_t> itemEnd = ReadChunkByte(command, ChunkParam::ItemEnd);
  // A failed write is not passed on as it is. The transfer object is told, and the answer about
  // the file comes back to HandleUserInteractionResponse.
  if (itemEnd && *itemEnd == kItemFailed) {
    const auto sink = incoming_->GetSink();
    incoming_->HandleIncomingTransferError_WriteFailed(
        sink ? sink->GetCurrentFilePath() : std::string(),
        Continuation(&ClassicalFileTransferOperationIncomingTransfer::HandleUserInteractionResponse));
    return;
  }
  // A partner of the current generation gets the engine's command unchanged. An older one gets the
  // classical acknowledgement built below.
  if (options && options->GetPartnerVersion() >= ParticipantOptionsClassicalFileTransfer::kFirstCurrentVersion) {
    SendCommand(command);
    return;
  }
  // Only acknowledgements have a counterpart for an older partner, so other engine commands are
  // not sent to it.
  if (!acknowledgement) return;
  const auto legacy = CreateCommand<OXCmdClassicalFileTransferAcknowledgeFileChunk>();
  legacy->AddParamUInt(ClassicalFileTransferParam::AcknowledgeTag, acknowledgeTag_.load());
  if (!SendCommand(*legacy)) oxhelper::LogText(L"SendCommand failed while sending OXCmdFT_ReceivedFilePackage", 300);
}

void ClassicalFileTransferOperationIncomingTransfer::SetFinished() {
  // The counters are taken with exchange, so a repeated call neither logs the same refusals again
  // nor releases the budget twice.
  const std::size_t refused = entriesRefused_.exchange(0);
  if (refused != 0 && oxhelper::GetLogLevel() <= 300)
    oxhelper::LogFormatted(boost::wformat(L"ClassicalFileTransferOperationIncomingTransfer: %1% entries past %2% refused") %
                               refused % mostEntries_,
                           300);
  const std::size_t overBudget = keptRefused_.exchange(0);
  if (overBudget != 0 && oxhelper::GetLogLevel() <= 300)
    oxhelper::LogFormatted(boost::wformat(L"ClassicalFileTransferOperationIncomingTransfer: %1% entries refused, the "
                                          L"session keeps too much") %
                               overBudget,
                           300);
  // The transfer has ended: what it kept is the session's again.
  if (const std::uint64_t kept = keptBytes_.exchange(0)) {
    if (const std::shared_ptr<UncarriedBudget> budget = KeptBudget()) budget->Release(kept);
  }
  // Last, after the log and the release, because the base marks the operation as finished.
  ClassicalFileTransferOperationTransferBase::SetFinished();
}

void ClassicalFileTransferOperationIncomingTransfer::HandleReplyEndFileTransfer() {
  // A regular end reaches the engine as a session-end chunk, whereas AbortOperation calls
  // EndTransfer.
  auto end = EngineChunk(GetTransferId());
  end->AddParamByte(ChunkParam::SessionEnd, kSessionFinish);
  FeedEngine(end);
  SetFinished();
}

void ClassicalFileTransferOperationIncomingTransfer::HandleAbortCommand(const oxhelper::BCommand& command) {
  // A set flag ends the whole transfer, a clear one gives up only the current file.
  if (ReadClassicalFileTransferAbortFlag(command))
    AbortOperation();
  else
    SkipCurrentFile();
}

void ClassicalFileTransferOperationIncomingTransfer::HandleErrorCommand(
    const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command || !incoming_) return;
  const auto [width, errorType] = command->GetParamInt(ClassicalFileTransferParam::ErrorType);
  // A refusal ends the transfer without a question. An error of another type, or with none, goes
  // to the transfer object, and the answer decides about the file.
  if (width != 0 && errorType == ClassicalFileTransferErrorType::Refused) {
    if (const auto handler = GetSideStatusHandler()) handler->OnRequestRefused(ClassicalFileTransferRefusedRequest::Download);
    SetFinished();
    return;
  }
  incoming_->HandleIncomingTransferError_Error(
      command, Continuation(&ClassicalFileTransferOperationIncomingTransfer::HandleUserInteractionResponse));
}

// Takes the answer after an error in a running file. Giving up skips the file on both sides here,
// unlike in AcceptNewFile, and overwrite or resume are no answers at this stage.
void ClassicalFileTransferOperationIncomingTransfer::HandleUserInteractionResponse(Resume type) {
  switch (type) {
    case Resume::Skip:
    case Resume::GiveUp:
      SkipCurrentFile();
      return;
    case Resume::Cancel:
      AbortOperation();
      return;
    default:
      if (oxhelper::GetLogLevel() <= 300)
        oxhelper::LogFormatted(boost::wformat(L"HandleUserInteractionResponse: resume type (%1%) is invalid.") %
                                   static_cast<std::int32_t>(type),
                               300);
      return;
  }
}

int ClassicalFileTransferOperationIncomingTransfer::SkipCurrentFile() {
  // The engine drops the item before the sink is closed, so it is not left with an item whose file
  // is shut. Then the sender is told, and may go on with the next file.
  if (GetProtocol()) GetProtocol()->CancelIncomingItem(GetTransferId(), currentIndex_.load());
  incoming_->CloseSink();
  return incoming_->SendTransferFinished();
}

int ClassicalFileTransferOperationIncomingTransfer::AbortOperation() {
  // Aborting again, or after the regular end, is a success without effect.
  if (IsFinished() || !incoming_) return 1;
  const std::shared_ptr<ITransferProtocol> protocol = GetProtocol();
  const std::shared_ptr<DataTransceiverCommandsService> service = protocol ? protocol->GetCommandsService() : nullptr;
  if (service) {
    const std::uint32_t transferId = GetTransferId();
    // Ending the transfer is left to the commands service. The lambda holds the protocol and a
    // copy of the id rather than this, so it can run after the operation is gone.
    service->Post([protocol, transferId] { protocol->EndTransfer(transferId, true); });
  }
  // Finished before the sink closes and the cancel goes out, so that a late answer stops at the
  // test in OpenTarget and a nested abort returns at once.
  SetFinished();
  incoming_->CloseSink();
  return incoming_->SendTransferCancelled();
}

void ClassicalFileTransferOperationIncomingTransfer::SetCurrentFileOffset(std::uint64_t offset) {
  if (const std::shared_ptr<File> file = CurrentFile()) file->SetTransferredSize(offset);
}

std::shared_ptr<File> ClassicalFileTransferOperationIncomingTransfer::CurrentFile() const {
  const auto sink = incoming_ ? incoming_->GetSink() : nullptr;
  // Null without a transfer object or a sink, so callers test the result before use.
  return sink ? sink->GetCurrentFile() : nullptr;
}

void ClassicalFileTransferOperationIncomingTransfer::HandleStatusChange(
    TransferStatusEvent type, const std::shared_ptr<FileTransferProgress>& progress, std::int32_t extra) {
  if (type == TransferStatusEvent::Progress && progress) {
    // What the file lacks: its size less the bytes it had (a resume's) and
    // those received since.
    const DataSize lacking = progress->GetCurrentFileRemaining();
    const DataSize added = progress->GetCurrentFileAddedBytes();
    // With 600 bytes lacking at the start and 512 added since, 88 remain. The comparison stops at
    // 0 when more arrived than was lacking, where a plain subtraction would go below it.
    remaining_.store(static_cast<std::int64_t>(lacking > added ? lacking - added : 0));
  } else if (type == TransferStatusEvent::ItemRestarted && incoming_) {
    // The sender refused the resume (its part differs): the file is written
    // from the start after all.
    if (const auto handler = GetSideStatusHandler()) {
      const auto sink = incoming_->GetSink();
      if (sink && sink->GetCurrentFile()) handler->OnFileWrittenFromStart(sink->GetCurrentFilePath(), GetTransferKind());
    }
  } else if (type == TransferStatusEvent::Completed && incoming_) {
    // The finished file gets the modification time the partner sent.
    const auto sink = incoming_->GetSink();
    if (const std::shared_ptr<File> file = sink ? sink->GetCurrentFile() : nullptr) {
      // The path is fetched while the file is still the current one, and the file is closed before
      // its time is set, as a later write would change the time again.
      const std::string path = sink->GetCurrentFilePath();
      sink->CloseFile();
      const FileTime& written = file->GetLastWriteTime();
      // Links are left alone, and so are files whose announced time has neither seconds nor text,
      // which means that none was sent.
      if (!file->IsSymbolicLink() && (written.GetSeconds() != 0 || !written.GetText().empty()))
        FileController::SetFileModificationTime(path, written.GetSeconds());
    }
  }
  // The base gets every event, including those that need nothing here, and after the file has been
  // closed and dated.
  ClassicalFileTransferOperationTransferBase::HandleStatusChange(type, progress, extra);
}

}  // namespace oxdatatransceiver
