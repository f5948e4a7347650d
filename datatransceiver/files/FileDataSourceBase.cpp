/*
 * Keeps which entry of a shared FileGroups is current, together with a restart flag, and answers
 * questions about that entry by looking it up through the index. SetCurrentFile changes both
 * values under the mutex, and the getters copy them out under it, so lookups and checksums run
 * without the lock. Missing groups or a negative index give a null File and an empty path.
 */
#include "datatransceiver/files/FileDataSourceBase.h"

#include <limits>
#include <utility>

#include "datatransceiver/files/FileHelpers.h"
#include "platform/Sandbox.h"

namespace oxdatatransceiver {

FileDataSourceBase::FileDataSourceBase(std::uint32_t dataKey, std::shared_ptr<FileGroups> fileGroups,
                                       std::filesystem::path root)
    : fileGroups_(std::move(fileGroups)), dataKey_(dataKey), root_(std::move(root)) {}

std::filesystem::path FileDataSourceBase::DefaultRoot() { return oxplatform::Sandbox::Root(); }

DataSize FileDataSourceBase::GetCurrentFileSize() {
  const std::shared_ptr<File> file = GetCurrentFile();
  // With no current entry the largest value is returned, since 0 is a valid size.
  return file ? file->GetSize() : std::numeric_limits<DataSize>::max();
}

void FileDataSourceBase::SetCurrentFile(std::int32_t index, bool restart) {
  std::lock_guard lock(mutex_);
  // Index and flag change together, but each getter locks separately, so two getter calls can fall
  // on either side of a change.
  index_ = index;
  restart_ = restart;
}

std::uint32_t FileDataSourceBase::GetFileCount() {
  return fileGroups_ ? static_cast<std::uint32_t>(fileGroups_->GetFileCount()) : 0;
}

std::shared_ptr<File> FileDataSourceBase::GetFile(std::int32_t index) {
  // The sign is checked before the cast, which would make -1 a huge position.
  if (!fileGroups_ || index < 0) return nullptr;
  return fileGroups_->GetFile(static_cast<std::size_t>(index));
}

DataSize FileDataSourceBase::GetTotalSize() { return fileGroups_ ? fileGroups_->GetTotalSize() : 0; }

std::shared_ptr<File> FileDataSourceBase::GetCurrentFile() { return GetFile(GetCurrentFileIndex()); }

std::int32_t FileDataSourceBase::GetCurrentFileIndex() {
  std::lock_guard lock(mutex_);
  return index_;
}

std::string FileDataSourceBase::GetCurrentFilePath() {
  // The index is copied once, so the check and the lookup use the same value even if another
  // thread selects a new entry meanwhile.
  const std::int32_t index = GetCurrentFileIndex();
  if (!fileGroups_ || index < 0) return {};
  return fileGroups_->GetFilePath(static_cast<std::size_t>(index));
}

Crc32Result FileDataSourceBase::ComputeCrc32(const std::shared_ptr<oxhelper::CEvent>& cancel, DataSize count) {
  return ComputeCrc32InRoot(GetCurrentFilePath(), root_, cancel, count);
}

bool FileDataSourceBase::GetRestartFlag() {
  std::lock_guard lock(mutex_);
  return restart_;
}

}  // namespace oxdatatransceiver
