/*
 * Hands the entries a directory walk finds from the walker's thread to the sending side, and
 * builds the commands that announce the transfer to the partner. Each found entry is copied, added
 * to the file group and queued; TakeNextFile gives the queue out in order. When the queue is empty
 * and the walk still runs, TakeNextFile notes that somebody waits, and the next entry or the end
 * of the walk calls the waiter once. One mutex guards the queue, the flags, the waiter and the
 * source pointer, and it is released before the waiter is called.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOutgoing.h"

#include <cerrno>
#include <utility>

#include <boost/format.hpp>

#include "core/runtime/Logging.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferSerialization.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileDataSourceFileListDarwin.h"
#include "datatransceiver/files/FileGroup.h"
#include "datatransceiver/files/FileGroups.h"
#include "datatransceiver/files/FileHelpers.h"

namespace oxdatatransceiver {

namespace {

// The data key of the classical file transfer's source.
constexpr std::uint32_t kClassicalFileTransferOutgoingDataKey = 0xFFFFFFFFu;

}  // namespace

ClassicalFileTransferOutgoing::~ClassicalFileTransferOutgoing() = default;

std::shared_ptr<FileDataSourceFileListDarwin> ClassicalFileTransferOutgoing::GetFileDataSource() const {
  // The caller gets its own shared pointer, so the source it works with stays alive even if
  // CreateSource replaces it meanwhile.
  std::lock_guard lock(mutex_);
  return source_;
}

void ClassicalFileTransferOutgoing::CloseSource() const {
  // Closes through the copy, outside the lock, so that the walk's callbacks do not wait for it.
  if (const auto source = GetFileDataSource()) source->Close();
}

std::shared_ptr<FileDataSourceFileListDarwin> ClassicalFileTransferOutgoing::CreateSource(
    const std::shared_ptr<FileGroups>& groups, const std::filesystem::path& root) {
  // Built before the lock is taken. Without groups this is null, and the swap below then clears
  // the current source.
  std::shared_ptr<FileDataSourceFileListDarwin> source =
      groups ? std::make_shared<FileDataSourceFileListDarwin>(kClassicalFileTransferOutgoingDataKey, groups, root)
             : nullptr;
  std::lock_guard lock(mutex_);
  // The replaced source goes after the lock (declared before it).
  source_.swap(source);
  return source_;
}

bool ClassicalFileTransferOutgoing::SendReplyBeginFileTransfer() const {
  const auto command = CreateStreamCommand<OXCmdClassicalFileTransferReplyBeginFileTransfer>();
  return SendCommand(*command);
}

bool ClassicalFileTransferOutgoing::SendEndOfFileTransfer() const {
  const auto command = CreateStreamCommand<OXCmdClassicalFileTransferReplyEndFileTransfer>();
  return SendCommand(*command);
}

bool ClassicalFileTransferOutgoing::SendFileRecursionStatus(std::uint32_t fileCount, std::uint64_t totalBytes) const {
  const auto command = CreateStreamCommand<OXCmdClassicalFileTransferReplyFileRecursionStatus>();
  command->AddParamUInt(ClassicalFileTransferParam::EntriesFound, fileCount);
  command->AddParamUInt64(ClassicalFileTransferParam::BytesFound, totalBytes);
  return SendCommand(*command);
}

bool ClassicalFileTransferOutgoing::PublishNewDirectory(const File& directory, const std::string& basePath) const {
  const auto command = CreateStreamCommand<OXCmdClassicalFileTransferPublishNewDirectory>();
  // The path may be rewritten for the partner, so this works on a copy and the walk's entry keeps
  // its relative path.
  auto copy = std::make_shared<File>();
  copy->Assign(directory);
  const bool serving = GetTransferKind() == kOutgoingServer;
  // With base path D:/in and entry a/b, a serving side sends a/b as it is, while a client sends
  // the two joined, as the place where the partner is to make the directory.
  if (!serving) copy->SetPath(AppendPath(basePath, directory.GetPath()));
  if (const auto serialization = GetSerialization()) serialization->AddFile(*command, copy);
  AddClassicalFileTransferPath(*command, serving ? ClassicalFileTransferPath::Directory : ClassicalFileTransferPath::Target,
                               copy->GetPath());
  return SendCommand(*command);
}

bool ClassicalFileTransferOutgoing::PublishNewFile(const File& file, std::uint32_t checkValue,
                                                   std::uint32_t acknowledgeTag, const std::string& basePath) const {
  const auto command = CreateStreamCommand<OXCmdClassicalFileTransferPublishNewFile>();
  command->AddParamUInt(ClassicalFileTransferParam::AcknowledgeTag, acknowledgeTag);
  command->AddParamUInt(ClassicalFileTransferParam::Crc, checkValue);
  if (const auto serialization = GetSerialization()) {
    auto copy = std::make_shared<File>();
    copy->Assign(file);
    serialization->AddFile(*command, copy);
  }
  // Unlike a directory, a file gets the joined path on both sides; the record above keeps the
  // relative one.
  AddClassicalFileTransferPath(*command, ClassicalFileTransferPath::Item, AppendPath(basePath, file.GetPath()));
  return SendCommand(*command);
}

ClassicalFileTransferOutgoing::NextFile ClassicalFileTransferOutgoing::TakeNextFile(std::shared_ptr<File>& entry) {
  std::lock_guard lock(mutex_);
  // The queue is looked at before the end flags, so entries found before the end still come out:
  // with two queued and the walk finished, three calls give Entry, Entry, Ended.
  if (!pending_.empty()) {
    entry = std::move(pending_.front());
    pending_.pop_front();
    return NextFile::Entry;
  }
  if (walkFinished_ || walkEnded_) return NextFile::Ended;
  // Set under the same lock as the test of the queue; otherwise an entry pushed between the two
  // would find nobody waiting, and the sending side would not be woken for it.
  waiting_ = true;
  return NextFile::Pending;
}

// Leaves waiting_ alone, so a Pending already given out is answered by the new waiter.
void ClassicalFileTransferOutgoing::SetEntryWaiter(std::function<void()> waiter) {
  std::lock_guard lock(mutex_);
  // The replaced waiter goes after the lock (declared before it).
  waiter_.swap(waiter);
}

// Expects the lock held and may return with it released, so callers must not touch guarded fields
// afterwards.
void ClassicalFileTransferOutgoing::WakeWaiter(std::unique_lock<std::mutex>& lock) {
  if (!waiting_) return;
  // Cleared before the call: three entries after one Pending wake the waiter once, and a Pending
  // given out during the call counts anew.
  waiting_ = false;
  const std::function<void()> waiter = waiter_;
  // The waiter may call TakeNextFile, which takes this same non-recursive mutex and would deadlock
  // if it were still held.
  lock.unlock();
  if (waiter) waiter();
}

void ClassicalFileTransferOutgoing::EndWalk() {
  std::unique_lock lock(mutex_);
  // Kept apart from walkFinished_, which OnWalkStarted clears: a walk that starts after EndWalk
  // cannot make TakeNextFile answer Pending again.
  walkEnded_ = true;
  WakeWaiter(lock);
}

void ClassicalFileTransferOutgoing::OnWalkStarted() {
  {
    std::lock_guard lock(mutex_);
    walkFinished_ = false;
  }
  // Sent outside the lock; a failed send does not stop the walk.
  if (!SendReplyBeginFileTransfer())
    oxhelper::LogText(L"SendCommand failed while sending OXCmdFT_ReplyBeginFileTransfer. ", 300);
}

void ClassicalFileTransferOutgoing::OnWalkFileFound(FileGroup& transferGroup, const File& found,
                                                    const std::string& basePath) {
  auto copy = std::make_shared<File>();
  copy->Assign(found);
  // With base path /in an entry a\b becomes a/b; with a base path that holds no "/" it stays as
  // found.
  if (ContainsSlash(basePath)) copy->SetPath(ToForwardSlashes(copy->GetPath()));
  // Joins the group before it is queued, so an entry the sending side takes is already in the
  // group.
  transferGroup.AddFile(copy);
  std::unique_lock lock(mutex_);
  pending_.push_back(std::move(copy));
  WakeWaiter(lock);
}

void ClassicalFileTransferOutgoing::OnWalkFinished(FileGroup& transferGroup) {
  // Marked before the end becomes visible, so whoever gets Ended from a finished walk finds the
  // group complete.
  transferGroup.SetComplete(true);
  std::unique_lock lock(mutex_);
  walkFinished_ = true;
  WakeWaiter(lock);
}

void ClassicalFileTransferOutgoing::OnWalkError(const std::filesystem::path& path, int errorCode) {
  HandleOutgoingTransferError_WalkFailed(path, errorCode);
}

void ClassicalFileTransferOutgoing::OnWalkStopped(FileGroup& transferGroup, const std::filesystem::path& path,
                                                  std::size_t kept) {
  // The level is tested first to spare the formatting when the line would not be logged.
  if (oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogFormatted(boost::wformat(L"ClassicalFileTransferOperationOutgoingTransfer: the walk stopped at %1% "
                                          L"entries, the rest is not sent") %
                               kept,
                           300);
  }
  // The error goes out before the walk is marked finished, so it is reported before the waiter is
  // woken for the end.
  HandleOutgoingTransferError_WalkFailed(path, E2BIG);
  OnWalkFinished(transferGroup);
}

}  // namespace oxdatatransceiver
