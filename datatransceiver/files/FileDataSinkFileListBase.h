#pragma once
// What a file data sink does without the file system: the selection of the
// current entry by flattened index, the file model's counts and paths, and
// what to request once an entry is finished. Entries are written only
// inside the confinement root (by default the application's container).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "datatransceiver/files/IFileDataSink.h"

namespace oxdatatransceiver {

class FileDataSinkFileListBase : public IFileDataSink {
 public:
  // createOnSelect: selecting an entry creates it. fileByFile: the owner
  // ends the transfer itself (no whole-transfer requests; an entry the
  // sender had no data for requests nothing). deleteIncomplete: an entry
  // finished incomplete is removed. The classical file transfer passes
  // false, true, false and its documents folder as the root.
  FileDataSinkFileListBase(std::shared_ptr<FileGroups> fileGroups, bool createOnSelect, bool fileByFile,
                           bool deleteIncomplete, std::filesystem::path root);

  bool SetCurrentFileIndex(std::int32_t index) override;
  std::uint32_t GetDataKey() override { return 0xFFFFFFFFu; }
  // Closes the entry; one that was not complete (status other than 5, or a
  // create or write that failed) is removed when deleteIncomplete is set;
  // then the requests: kind 4 for a complete entry, 3 for a failed one
  // (none for status 2 file by file), and after the last entry, unless file
  // by file, 6 after a complete and 5 after a failed one.
  void FinishFile(std::uint32_t itemIndex, std::int32_t status, const SinkRequestFunction& request) override;
  DataSize GetCurrentFileSize() override;
  bool GetCreateOnSelect() override { return createOnSelect_; }
  bool HasNextFile() override;

  bool CreateFile() override { return CreateFileInternal(false); }
  bool CloseFile() override { return CloseInternal(false); }
  std::int32_t GetCurrentFileIndex() override;
  std::uint32_t GetFileCount() override;
  std::shared_ptr<File> GetFile(std::int32_t index) override;
  std::shared_ptr<File> GetCurrentFile() override;
  std::string GetCurrentFilePath() override;
  std::shared_ptr<FileGroups> GetFileGroups() override { return fileGroups_; }
  DataSize GetTotalSize() override;
  bool IsOpen() override { return IsOpenInternal(); }
  DataSize GetPosition() override { return GetPositionInternal(); }
  bool Seek(const DataSize& offset) override { return SeekInternal(offset); }
  bool SeekToEnd() override { return Seek(GetCurrentFileSize()); }
  bool SeekToBegin() override { return Seek(0); }
  Crc32Result ComputeCrc32(const std::shared_ptr<oxhelper::CEvent>& cancel, DataSize count) override;

  const std::filesystem::path& GetRoot() const { return root_; }

 protected:
  // After the close of a finished entry: keeps it when `complete` (false
  // when that fails) or drops what was written in place of an existing file.
  // True when the entry is complete.
  virtual bool EndCurrentFile(bool complete) = 0;

 private:
  const std::shared_ptr<FileGroups> fileGroups_;
  const bool createOnSelect_;
  const bool fileByFile_;
  const bool deleteIncomplete_;
  const bool closeFlag_ = false;
  // The index is set by the controlling thread and read by the receiving one.
  std::mutex mutex_;
  std::int32_t index_ = -1;
  const std::filesystem::path root_;
};

}  // namespace oxdatatransceiver
