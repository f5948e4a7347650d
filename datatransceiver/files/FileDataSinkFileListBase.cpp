/*
 * Tracks which entry of a shared FileGroups is being received and derives its File, path and size
 * from that one index. Creating, closing, ending and deleting are virtual steps that the derived
 * sink supplies. SetCurrentFileIndex picks the entry and may create it; FinishFile then closes it,
 * settles whether it is complete and reports the outcome through the request callback. The mutex
 * covers the index alone and is released before a virtual step or callback runs.
 */
#include "datatransceiver/files/FileDataSinkFileListBase.h"

#include <limits>
#include <utility>

#include "datatransceiver/files/FileHelpers.h"

namespace oxdatatransceiver {

FileDataSinkFileListBase::FileDataSinkFileListBase(std::shared_ptr<FileGroups> fileGroups, bool createOnSelect,
                                                   bool fileByFile, bool deleteIncomplete, std::filesystem::path root)
    : fileGroups_(std::move(fileGroups)),
      createOnSelect_(createOnSelect),
      fileByFile_(fileByFile),
      deleteIncomplete_(deleteIncomplete),
      root_(std::move(root)) {}

bool FileDataSinkFileListBase::SetCurrentFileIndex(std::int32_t index) {
  {
    // The scope ends before CreateFile because a create may ask for the current index, which takes
    // this non-recursive mutex again.
    std::lock_guard lock(mutex_);
    index_ = index;
  }
  // False also stands for "nothing was created on selection", so it signals a failure only when
  // createOnSelect_ is set.
  return createOnSelect_ ? CreateFile() : false;
}

void FileDataSinkFileListBase::FinishFile(std::uint32_t, std::int32_t status, const SinkRequestFunction& request) {
  const std::uint32_t count = GetFileCount();
  const std::int32_t index = GetCurrentFileIndex();
  // The order matters: the descriptor is closed first, then EndCurrentFile keeps or drops what was
  // written, and only then may the entry be deleted.
  CloseInternal(closeFlag_);
  // An entry that could not be created or written is no complete one,
  // whatever the sender reports.
  const bool complete = EndCurrentFile(status == 5);
  // Turning 5 into 1 sends the entry down the failure path below: it may be deleted, and
  // kItemFailed is issued even file by file, where status 2 would stay silent.
  if (status == 5 && !complete) status = 1;
  if (status != 5 && deleteIncomplete_) DeleteFileInternal();
  if (!request) return;
  const auto issue = [&request](std::uint32_t kind) {
    SinkRequest sinkRequest;
    sinkRequest.kind = kind;
    request(sinkRequest);
  };
  // Index 2 of 3 entries is the last, as 2 + 1 == 3. The sum is made in 64 bits so that the
  // largest index cannot overflow.
  const bool last = static_cast<std::int64_t>(index) + 1 == static_cast<std::int64_t>(count);
  if (!last || fileByFile_) {
    if (status == 5)
      issue(SinkRequest::kItemComplete);
    else if (!(status == 2 && fileByFile_))
      issue(SinkRequest::kItemFailed);
  } else if (status == 5) {
    issue(SinkRequest::kItemComplete);
    issue(SinkRequest::kClose);
  } else {
    issue(SinkRequest::kItemFailed);
    issue(SinkRequest::kAbort);
  }
}

DataSize FileDataSinkFileListBase::GetCurrentFileSize() {
  const std::shared_ptr<File> file = GetCurrentFile();
  // The largest value marks "no current entry", which keeps it apart from an empty file of size 0.
  return file ? file->GetSize() : std::numeric_limits<DataSize>::max();
}

bool FileDataSinkFileListBase::HasNextFile() {
  if (!fileGroups_) return false;
  // Before the first selection the index is -1, so a list with at least one entry has a next one:
  // 0 < 1.
  return static_cast<std::int64_t>(GetCurrentFileIndex()) + 1 < static_cast<std::int64_t>(GetFileCount());
}

std::int32_t FileDataSinkFileListBase::GetCurrentFileIndex() {
  std::lock_guard lock(mutex_);
  return index_;
}

std::uint32_t FileDataSinkFileListBase::GetFileCount() {
  return fileGroups_ ? static_cast<std::uint32_t>(fileGroups_->GetFileCount()) : 0;
}

std::shared_ptr<File> FileDataSinkFileListBase::GetFile(std::int32_t index) {
  // Negative indexes must go before the cast, which would turn -1 into a huge position.
  if (!fileGroups_ || index < 0) return nullptr;
  return fileGroups_->GetFile(static_cast<std::size_t>(index));
}

std::shared_ptr<File> FileDataSinkFileListBase::GetCurrentFile() { return GetFile(GetCurrentFileIndex()); }

std::string FileDataSinkFileListBase::GetCurrentFilePath() {
  const std::int32_t index = GetCurrentFileIndex();
  if (!fileGroups_ || index < 0) return {};
  return fileGroups_->GetFilePath(static_cast<std::size_t>(index));
}

DataSize FileDataSinkFileListBase::GetTotalSize() { return fileGroups_ ? fileGroups_->GetTotalSize() : 0; }

Crc32Result FileDataSinkFileListBase::ComputeCrc32(const std::shared_ptr<oxhelper::CEvent>& cancel,
                                                   DataSize count) {
  return ComputeCrc32InRoot(GetCurrentFilePath(), root_, cancel, count);
}

}  // namespace oxdatatransceiver
