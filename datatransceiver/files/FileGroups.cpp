/*
 * Maps one flattened index onto a list of file groups by walking the groups and subtracting their
 * File counts. Locate does this for the File, path and group lookups, while the totals are summed
 * anew from the groups on each call, so they follow a group that still grows.
 */
#include "datatransceiver/files/FileGroups.h"

#include <mutex>
#include <utility>

#include "encryption/crypto/OXAutoSeededRandomPool.h"

namespace oxdatatransceiver {

FileGroups::FileGroups(std::shared_ptr<FileGroup> group) {
  {
    // The random pool is shared by the whole process, so it is used only under its mutex.
    std::lock_guard lock(oxhelper::ProcessRandomPoolMutex());
    oxhelper::GetProcessRandomPool().GenerateBlock(reinterpret_cast<CryptoPP::byte*>(&id_), sizeof id_);
  }
  if (group) groups_.push_back(std::move(group));
}

// An empty pointer is stored too, which is why the loops over the groups test each entry.
void FileGroups::AddFileGroup(const std::shared_ptr<FileGroup>& group) { groups_.push_back(group); }

std::size_t FileGroups::GetFileCount() const {
  std::size_t count = 0;
  for (const std::shared_ptr<FileGroup>& group : groups_)
    if (group) count += group->GetFileCount();
  return count;
}

std::shared_ptr<FileGroup> FileGroups::Locate(std::size_t index, std::size_t& within) const {
  for (const std::shared_ptr<FileGroup>& group : groups_) {
    if (!group) continue;
    const std::size_t count = group->GetFileCount();
    if (index < count) {
      within = index;
      return group;
    }
    // With groups of 3 and 2 Files, index 4 becomes 1, the second File of the second group.
    index -= count;
  }
  return nullptr;
}

std::shared_ptr<File> FileGroups::GetFile(std::size_t index) const {
  std::size_t within = 0;
  const std::shared_ptr<FileGroup> group = Locate(index, within);
  return group ? group->GetFile(within) : nullptr;
}

std::string FileGroups::GetFilePath(std::size_t index) const {
  std::size_t within = 0;
  const std::shared_ptr<FileGroup> group = Locate(index, within);
  return group ? group->GetFilePath(within) : std::string();
}

std::shared_ptr<FileGroup> FileGroups::GetFileGroupOf(std::size_t index) const {
  std::size_t within = 0;
  return Locate(index, within);
}

DataSize FileGroups::GetTotalSize() const {
  DataSize total = 0;
  for (const std::shared_ptr<FileGroup>& group : groups_)
    if (group) total += group->GetTotalSize();
  return total;
}

}  // namespace oxdatatransceiver
