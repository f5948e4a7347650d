#pragma once
// What a file data source does without the file system: the selection of the
// current file by flattened index, the file model's counts and paths, and
// the CRC of a file prefix. Files are read only inside the confinement root
// (by default the application's container).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "datatransceiver/files/IFileDataSource.h"

namespace oxdatatransceiver {

class FileDataSourceBase : public IFileDataSource {
 public:
  // The classical file transfer passes the key 0xFFFFFFFF and its documents
  // folder as the root.
  FileDataSourceBase(std::uint32_t dataKey, std::shared_ptr<FileGroups> fileGroups,
                     std::filesystem::path root = DefaultRoot());

  void ThreadStarted() override {}
  void ThreadFinished() override {}
  void SourceHookA() override {}
  DataSize GetCurrentFileSize() override;
  void SourceHookB() override {}

  bool Open() override { return OpenInternal(); }
  bool Close() override { return CloseInternal(); }
  void SetCurrentFile(std::int32_t index, bool restart) override;
  std::uint32_t GetFileCount() override;
  std::shared_ptr<File> GetFile(std::int32_t index) override;
  DataSize GetTotalSize() override;
  std::shared_ptr<File> GetCurrentFile() override;
  std::int32_t GetCurrentFileIndex() override;
  std::shared_ptr<FileGroups> GetFileGroups() override { return fileGroups_; }
  std::string GetCurrentFilePath() override;
  std::uint32_t GetDataKey() override { return dataKey_; }
  bool SeekToEnd() override { return Seek(GetCurrentFileSize()); }
  bool SeekToBegin() override { return Seek(0); }
  Crc32Result ComputeCrc32(const std::shared_ptr<oxhelper::CEvent>& cancel, DataSize count) override;
  bool GetRestartFlag() override;

  const std::filesystem::path& GetRoot() const { return root_; }
  static std::filesystem::path DefaultRoot();

 private:
  const std::shared_ptr<FileGroups> fileGroups_;
  // The index is set on the transmitter's thread and read by the CRC's.
  mutable std::mutex mutex_;
  bool restart_ = false;
  std::int32_t index_ = -1;
  const std::uint32_t dataKey_;
  const std::filesystem::path root_;
};

}  // namespace oxdatatransceiver
