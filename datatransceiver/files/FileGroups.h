#pragma once
// The file groups of one transfer, addressed by one flattened file index:
// the Files of the first group, then those of the second, and so on. Filled
// by its creator before it is shared, read-only afterwards (no lock).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datatransceiver/files/DataSize.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroup.h"

namespace oxdatatransceiver {

class FileGroups {
 public:
  // Draws the identifier (4 bytes of the process's random pool); the list
  // holds the group when one is given.
  explicit FileGroups(std::shared_ptr<FileGroup> group = nullptr);
  FileGroups(const FileGroups&) = delete;
  FileGroups& operator=(const FileGroups&) = delete;

  std::uint32_t GetId() const { return id_; }
  void AddFileGroup(const std::shared_ptr<FileGroup>& group);
  const std::vector<std::shared_ptr<FileGroup>>& GetFileGroups() const { return groups_; }
  std::size_t GetFileGroupCount() const { return groups_.size(); }

  std::size_t GetFileCount() const;
  // Empty (pointer, text) past the last File.
  std::shared_ptr<File> GetFile(std::size_t index) const;
  std::string GetFilePath(std::size_t index) const;
  std::shared_ptr<FileGroup> GetFileGroupOf(std::size_t index) const;
  DataSize GetTotalSize() const;

 private:
  // The group holding the flattened index and the index within it.
  std::shared_ptr<FileGroup> Locate(std::size_t index, std::size_t& within) const;

  std::uint32_t id_ = 0;
  std::vector<std::shared_ptr<FileGroup>> groups_;
};

}  // namespace oxdatatransceiver
