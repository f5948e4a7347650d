/*
 * Deletes a list of items below the root, entry by entry, and reports each step to the partner.
 * StartOperation checks all the paths and asks for permission; OnAllowed then sets up a walker
 * whose output group hands each found entry to OnEntry, which pauses, removes it and sends a
 * status. mutex_ guards the walker, the entry connection, the timer and the pause counters, while
 * the atomic aborted_ is also read without it. An Abort command sets aborted_, which silences
 * further replies and ends a running pause.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationServerDelete.h"

#include <boost/format.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroup.h"
#include "datatransceiver/files/FileHelpers.h"
#include "datatransceiver/files/RecursiveFindFile.h"

namespace oxdatatransceiver {

ClassicalFileTransferOperationServerDelete::ClassicalFileTransferOperationServerDelete(
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, std::uint32_t operationId,
    ClassicalFileTransferPathResolver root, std::string path, std::vector<std::string> items,
    oxhelper::DeadlineTimerFactory timers, boost::asio::io_context* io)
    : ClassicalFileTransferOperationServerBase(std::move(options), operationId),
      root_(std::move(root)),
      fullPath_(root_.Join(path)),
      items_(std::move(items)),
      timers_(std::move(timers)),
      io_(io) {}

// The walker's callbacks hold the operation weakly, so a walk can outlast its owners and has to be
// cancelled here. Walker and timer are moved out under the lock but cancelled and destroyed after
// it, since the timer's handler takes the same mutex.
ClassicalFileTransferOperationServerDelete::~ClassicalFileTransferOperationServerDelete() {
  std::shared_ptr<RecursiveFindFile> walker;
  std::unique_ptr<oxhelper::IDeadlineTimer> timer;
  {
    std::lock_guard lock(mutex_);
    walker = std::move(walker_);
    timer = std::move(timer_);
    entryConnection_.disconnect();
  }
  if (walker) walker->Cancel();
}

ClassicalFileTransferOperation::CommandTypes ClassicalFileTransferOperationServerDelete::GetHandledCommandTypes() const {
  // Abort is the one command type HandleCommand acts on, so the two have to be changed together.
  return {ClassicalFileTransferCommandType::Abort};
}

int ClassicalFileTransferOperationServerDelete::StartOperation() {
  if (items_.empty()) {
    SetFinished();
    SendError(ClassicalFileTransferErrorType::NoItems, ClassicalFileTransferErrorCode::NoFiles, std::string());
    return 0;
  }
  if (fullPath_.empty()) {
    SetFinished();
    return SendError(ClassicalFileTransferErrorType::BadPath, ClassicalFileTransferErrorCode::AccessDenied, fullPath_)
               ? kStarted
               : 0;
  }
  // Nothing is removed unless every item is an entry below the root.
  bool confined = root_.Resolve(fullPath_).has_value();
  // One bad item refuses the whole request: if the second of three does not resolve, the third is
  // not tried and the first is not removed either.
  for (const std::string& item : items_) confined = confined && root_.ResolveEntry(AppendPath(fullPath_, item));
  if (!confined) {
    ClassicalFileTransferPathResolver::LogRefused();
    SetFinished();
    SendError(ClassicalFileTransferErrorType::BadPath, ClassicalFileTransferErrorCode::InvalidName, std::string());
    return kStarted;
  }
  const std::vector<std::string> items = items_;
  const std::string fullPath = fullPath_;
  IsOperationAllowed(
      [items, fullPath](const std::shared_ptr<IClassicalFileTransferStatusHandlerServer>& handler,
                        ClassicalFileTransferServerAnswer answer) {
        handler->QueryDelete(items, fullPath, std::move(answer));
      },
      BindResult(&ClassicalFileTransferOperationServerDelete::OnAllowed));
  return kStarted;
}

void ClassicalFileTransferOperationServerDelete::OnAllowed(bool allowed) {
  // Aborted while the user was asked: the partner expects nothing more.
  if (aborted_.load()) return;
  if (!allowed) {
    SetFinished();
    SendRefusal(ClassicalFileTransferRefusedRequest::Delete);
    MoveQueueOn();
    return;
  }
  auto input = std::make_shared<FileGroup>(fullPath_, items_);
  auto output = std::make_shared<FileGroup>(fullPath_);
  auto walker = std::make_shared<RecursiveFindFile>(input, output, L"ClassicalFileTransferOperationServerDelete",
                                                    true, std::filesystem::path(root_.GetRoot()));
  std::weak_ptr<ClassicalFileTransferOperationServerBase> weak = weak_from_this();
  // Locks the operation for the length of one callback. Capturing a shared pointer instead would
  // make a cycle, as the operation owns the walker and the walker owns these callbacks.
  const auto self = [weak]() {
    return std::static_pointer_cast<ClassicalFileTransferOperationServerDelete>(weak.lock());
  };
  walker->ConnectStarted([self](RecursiveFindFile&) {
    if (auto op = self()) op->OnBegin();
  });
  walker->ConnectFinished([self](RecursiveFindFile&, int error) {
    if (auto op = self()) op->OnEnd(error);
  });
  std::unique_ptr<oxhelper::IDeadlineTimer> timer;
  try {
    timer = oxhelper::MakeDeadlineTimer(io_ ? *io_ : oxhelper::GetIOService(), timers_);
  } catch (const std::exception& e) {
    // No I/O service left (the process is ending): the entries go without a pause.
    oxhelper::LogException(L"ClassicalFileTransferOperationServerDelete", e);
  }
  boost::signals2::connection entries =
      output->ConnectFileAdded([self](FileGroup& group, const std::shared_ptr<const File>& entry) {
        if (auto op = self()) op->OnEntry(group, entry);
      });
  {
    // HandleCommand sets aborted_ under this same mutex. An Abort therefore either comes first and
    // is seen here, so that the walk is not started, or comes later and finds walker_ and the
    // connection to stop.
    std::lock_guard lock(mutex_);
    if (aborted_.load()) {
      entries.disconnect();
      return;
    }
    walker_ = walker;
    entryConnection_ = entries;
    timer_ = std::move(timer);
  }
  // Called after the mutex is released, because the callbacks it sets off reach Pause, which takes
  // the mutex itself.
  walker->Start();
}

void ClassicalFileTransferOperationServerDelete::OnBegin() {
  SendStatus(static_cast<std::int32_t>(ClassicalFileTransferDeleteStatus::Started), 0, nullptr, false,
             L"Could not send OXCmdFT_ReplyDeleteStatus. FileDeleteThread_HandleBegin");
}

// Runs once for each entry found. A failed removal is reported with its error and the walk goes
// on, so one locked file does not keep the others from being deleted.
void ClassicalFileTransferOperationServerDelete::OnEntry(const FileGroup& group,
                                                         const std::shared_ptr<const File>& entry) {
  if (!entry || !Pause()) return;
  const std::string path = AppendPath(group.GetBasePath(), entry->GetPath());
  const bool isDirectory = entry->IsDirectory();
  int error = 0;
  // Judged again just before it goes: a link swapped in meanwhile does not
  // lead the remove out of the root.
  const std::optional<std::string> target = root_.ResolveEntry(path);
  if (!target) {
    ClassicalFileTransferPathResolver::LogRefused();
    error = static_cast<int>(std::errc::permission_denied);
  } else {
    std::error_code removeError;
    // remove takes a directory only when it is empty, so its contents have to go first. An entry
    // that has already vanished gives no error and is reported as deleted.
    std::filesystem::remove(*target, removeError);
    error = removeError.value();
  }
  const auto handler = GetStatusHandler();
  if (error == 0) {
    if (handler) handler->OnFileDeleted(path, isDirectory);
  } else {
    if (oxhelper::GetLogLevel() <= 100)
      oxhelper::LogFormatted(boost::wformat(L"Could not remove file: %1%") %
                                 (L"\"" + oxhelper::Utf82WString(path, true) + L"\""),
                             100);
    if (handler) handler->OnFileDeleteFailed(path);
  }
  SendStatus(static_cast<std::int32_t>(isDirectory ? ClassicalFileTransferDeleteStatus::Directory
                                                   : ClassicalFileTransferDeleteStatus::File),
             error, &path, isDirectory, L"Could not send OXCmdFT_ReplyDeleteStatus. OnFindFile_DeleteThread");
}

void ClassicalFileTransferOperationServerDelete::OnEnd(int error) {
  // After an Abort, HandleCommand has already finished the operation and the partner expects no
  // Ended status.
  if (aborted_.load()) return;
  SetFinished();
  SendStatus(static_cast<std::int32_t>(ClassicalFileTransferDeleteStatus::Ended), error, nullptr, false,
             L"Could not send OXCmdFT_ReplyDeleteStatus. OnFindEnd_DeleteThread");
  MoveQueueOn();
}

// Does nothing once aborted, even for an entry whose removal was under way. The Started status
// carries no result; `path` is null for Started and Ended, which concern no single entry. A failed
// send is only logged, and the delete continues.
void ClassicalFileTransferOperationServerDelete::SendStatus(std::int32_t status, std::int32_t error,
                                                            const std::string* path, bool isDirectory,
                                                            const wchar_t* failure) {
  if (aborted_.load()) return;
  const auto reply = CreateCommand<OXCmdClassicalFileTransferReplyDelete>();
  reply->AddParamInt(ClassicalFileTransferParam::DeleteStatus, status);
  if (status != static_cast<std::int32_t>(ClassicalFileTransferDeleteStatus::Started))
    reply->AddParamInt(ClassicalFileTransferParam::Result, error);
  if (path) {
    reply->AddParamBool(ClassicalFileTransferParam::IsDirectory, isDirectory);
    AddClassicalFileTransferPath(*reply, ClassicalFileTransferPath::Item, *path);
  }
  if (!SendCommand(*reply)) oxhelper::LogText(failure, 300);
}

// Waits between entries and returns false only when aborted. Each pause takes a new generation,
// and its timer handler raises pauseEnded_ to that number. If the handler of pause 3 comes while
// pause 4 is waiting, 3 >= 4 fails and the wait goes on, so a late handler cannot cut a newer
// pause short.
bool ClassicalFileTransferOperationServerDelete::Pause() {
  std::unique_lock lock(mutex_);
  if (aborted_.load()) return false;
  if (!timer_) return true;
  const std::uint64_t generation = ++pauseGeneration_;
  std::weak_ptr<ClassicalFileTransferOperationServerBase> weak = weak_from_this();
  timer_->AsyncWait(boost::posix_time::milliseconds(kPauseMilliseconds),
                    [weak, generation](const boost::system::error_code&) {
                      auto self = std::static_pointer_cast<ClassicalFileTransferOperationServerDelete>(weak.lock());
                      if (!self) return;
                      {
                        std::lock_guard lock(self->mutex_);
                        // Only ever raised: a handler arriving out of order must not take back the
                        // end of a newer pause.
                        if (self->pauseEnded_ < generation) self->pauseEnded_ = generation;
                      }
                      self->paused_.notify_all();
                    });
  // The wait releases the mutex while it sleeps, which lets the timer's handler and an Abort get
  // in. The time bound keeps the walk from hanging should the handler never run.
  const bool ended = paused_.wait_until(lock, std::chrono::steady_clock::now() + kPauseBound,
                                        [&] { return aborted_.load() || pauseEnded_ >= generation; });
  if (!ended) {
    // The timer's handler did not come: the rest goes without a pause. The
    // timer is released after the lock; a late handler finds a newer
    // generation's end or no operation.
    std::unique_ptr<oxhelper::IDeadlineTimer> timer = std::move(timer_);
    lock.unlock();
    oxhelper::LogText(L"ClassicalFileTransferOperationServerDelete: the pause's timer did not come, the delete goes on "
                      L"without pauses",
                      300);
  }
  return !aborted_.load();
}

// Reached from the queue's worker, possibly while the walk is busy in OnEntry or waiting in Pause.
void ClassicalFileTransferOperationServerDelete::HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command || command->GetCommandType() != ClassicalFileTransferCommandType::Abort) return;
  std::shared_ptr<RecursiveFindFile> walker;
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a Pause about to sleep cannot miss it between testing its
    // condition and waiting for the notification.
    aborted_.store(true);
    walker = walker_;
    entryConnection_.disconnect();
    if (timer_) timer_->Cancel();
  }
  paused_.notify_all();
  // Cancelled through a local copy with the mutex released, since the walker's callbacks may need
  // that mutex to get out of Pause.
  if (walker) walker->Cancel();
  // The partner ended its side with the Abort: no further reply, and the
  // queue moves on.
  SetFinished();
}

}  // namespace oxdatatransceiver
