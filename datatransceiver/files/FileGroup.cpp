/*
 * Keeps the Files of one base directory in the order added, with running counts, and tells
 * connected slots about each addition. AddFile shortens the path, appends under mutex_ and raises
 * the signal after unlocking; GetFilePath later joins the base and the shortened path again. The
 * index a File received travels with the signal, which lets a replaying slot tell the Files it has
 * seen from new ones. The base path has its own mutex, so building a path from a File does not
 * need the list's lock.
 */
#include "datatransceiver/files/FileGroup.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "datatransceiver/files/FileHelpers.h"

namespace oxdatatransceiver {

namespace {

// The path below the base, when the base's components begin the absolute
// path and something follows them; none otherwise. Compared byte by byte
// (UTF-8 keeps "/" a byte of its own), so that a name that is no valid UTF-8
// keeps its bytes.
std::optional<std::string> BelowBase(const std::string& path, const std::string& base) {
  if (base.empty() || path.empty() || path.front() != '/') return std::nullopt;
  // Final separators are dropped so that "/a/b/" and "/a/b" act alike; a base of "/" keeps its one
  // character.
  std::string prefix = base;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  // The match must end at a component boundary: the base "/a/b" does not contain "/a/bc". A base
  // of "/" ends in the separator itself and needs no such test.
  if (prefix.back() != '/' && path[prefix.size()] != '/') return std::nullopt;
  // Repeated separators are skipped, so "/a/b//c" below "/a/b" gives "c". With only separators
  // left, the path is the base itself and stays absolute.
  const std::size_t rest = path.find_first_not_of('/', prefix.size());
  if (rest == std::string::npos) return std::nullopt;
  return path.substr(rest);
}

}  // namespace

FileGroup::FileGroup(std::string basePath) : basePath_(std::move(basePath)) {}

FileGroup::FileGroup(std::string basePath, const std::vector<std::shared_ptr<File>>& files)
    : basePath_(std::move(basePath)) {
  for (const std::shared_ptr<File>& file : files) AddFile(file);
}

FileGroup::FileGroup(std::string basePath, const std::vector<std::string>& paths) : basePath_(std::move(basePath)) {
  for (const std::string& path : paths) AddFile(MakeFile(path));
}

void FileGroup::AddFile(const std::shared_ptr<File>& file) {
  if (!file) return;
  // Changed before the File enters the list, so readers that get it from the group find the final
  // path.
  if (std::optional<std::string> relative = BelowBase(file->GetPath(), GetBasePath())) file->SetPath(*relative);
  // The File is complete before it is shared (only its transferred size
  // changes afterwards): what it adds to the counts is known now.
  const FileAttributes& attributes = file->GetAttributes();
  const bool regular = !attributes.Contains(FileAttributeNames::kDirectory) &&
                       !attributes.Contains(FileAttributeNames::kPosixSymLink) &&
                       !attributes.Contains(FileAttributeNames::kPosixKernel);
  const DataSize size = file->GetSize();
  std::size_t number = 0;
  {
    std::lock_guard lock(mutex_);
    // Taken before the append, so it equals the File's index. It must be read under the same lock
    // as the append, or two adding threads could get the same number.
    number = files_.size();
    files_.push_back(file);
    if (regular) ++regularFileCount_;
    totalSize_ += size;
  }
  // Raised without the mutex, so a slot may call the locked operations.
  fileAdded_(*this, file, number);
}

std::size_t FileGroup::GetFileCount() const {
  std::lock_guard lock(mutex_);
  return files_.size();
}

std::shared_ptr<File> FileGroup::GetFile(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return index < files_.size() ? files_[index] : nullptr;
}

std::int32_t FileGroup::IndexOf(const std::shared_ptr<const File>& file) const {
  if (!file) return -1;
  std::lock_guard lock(mutex_);
  // Compares pointers, not paths: another File object with the same path is not found.
  for (std::size_t i = 0; i < files_.size(); ++i)
    if (files_[i] == file) return static_cast<std::int32_t>(i);
  return -1;
}

std::int32_t FileGroup::IndexOf(const std::shared_ptr<const File>& file, std::size_t from) const {
  if (!file) return -1;
  std::lock_guard lock(mutex_);
  // A start past the end becomes the end: the first loop then does nothing and the second searches
  // the whole list. With 5 Files and a start of 3, the order is 3, 4, 0, 1, 2.
  from = std::min(from, files_.size());
  for (std::size_t i = from; i < files_.size(); ++i)
    if (files_[i] == file) return static_cast<std::int32_t>(i);
  for (std::size_t i = 0; i < from; ++i)
    if (files_[i] == file) return static_cast<std::int32_t>(i);
  return -1;
}

std::string FileGroup::GetFilePath(const std::shared_ptr<const File>& file) const {
  if (!file) return {};
  return AppendPath(GetBasePath(), file->GetPath());
}

std::string FileGroup::GetFilePath(std::size_t index) const { return GetFilePath(GetFile(index)); }

std::string FileGroup::GetBasePath() const {
  std::lock_guard lock(basePathMutex_);
  return basePath_;
}

void FileGroup::SetBasePath(const std::string& basePath) {
  std::lock_guard lock(basePathMutex_);
  basePath_ = basePath;
}

DataSize FileGroup::GetTotalSize() const {
  std::lock_guard lock(mutex_);
  return totalSize_;
}

std::size_t FileGroup::GetRegularFileCount() const {
  std::lock_guard lock(mutex_);
  return regularFileCount_;
}

void FileGroup::SetComplete(bool complete) {
  // Stored before the signal, so that a slot calling IsComplete already sees the change.
  complete_.store(complete);
  completeChanged_();
}

void FileGroup::SetAnnouncedTotals(std::int32_t fileCount, DataSize totalSize) {
  {
    // Both totals change under one lock, which is released before the signal so that a slot can
    // call the locked getters.
    std::lock_guard lock(mutex_);
    announcedFileCount_ = fileCount;
    announcedTotalSize_ = totalSize;
  }
  announcedTotalsChanged_();
}

std::int32_t FileGroup::GetAnnouncedFileCount() const {
  std::lock_guard lock(mutex_);
  return announcedFileCount_;
}

DataSize FileGroup::GetAnnouncedTotalSize() const {
  std::lock_guard lock(mutex_);
  return announcedTotalSize_;
}

boost::signals2::connection FileGroup::ConnectFileAdded(const FileAddedSlot& slot) {
  // Files already present are not reported to this slot; ConnectFileAddedWithReplay does that.
  std::lock_guard lock(mutex_);
  return fileAdded_.connect(
      [slot](FileGroup& group, const std::shared_ptr<const File>& file, std::size_t) { slot(group, file); });
}

boost::signals2::connection FileGroup::ConnectFileAddedWithReplay(const FileAddedSlot& slot) {
  std::lock_guard lock(mutex_);
  // With 3 Files replayed, numbers 0 to 2 are skipped if their signal comes late, and number 3 is
  // the first passed on. Holding the mutex until the slot is connected keeps a File from being
  // appended and signalled in between.
  const std::size_t replayed = files_.size();
  for (const std::shared_ptr<File>& file : files_) slot(*this, file);
  // A File appended before the replay but signalled after it was replayed
  // already.
  return fileAdded_.connect(
      [slot, replayed](FileGroup& group, const std::shared_ptr<const File>& file, std::size_t number) {
        if (number >= replayed) slot(group, file);
      });
}

boost::signals2::connection FileGroup::ConnectCompleteChanged(const Signal::slot_type& slot) {
  return completeChanged_.connect(slot);
}

boost::signals2::connection FileGroup::ConnectAnnouncedTotalsChanged(const Signal::slot_type& slot) {
  return announcedTotalsChanged_.connect(slot);
}

}  // namespace oxdatatransceiver
