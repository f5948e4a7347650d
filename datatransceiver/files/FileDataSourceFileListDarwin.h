#pragma once
// The file data source of this platform: the current file read through a
// descriptor. Only regular files inside the root are opened (a link inside
// the root is followed); anything else is refused, and a refused or failed
// read makes the item fail rather than arrive empty.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "datatransceiver/files/FileDataSourceBase.h"

namespace oxdatatransceiver {

class FileDataSourceFileListDarwin : public FileDataSourceBase {
 public:
  using FileDataSourceBase::FileDataSourceBase;
  ~FileDataSourceFileListDarwin() override;

  void TransmissionEnded() override;
  // Reads until the count or the end. Without an open file, or on a read
  // error, the read is refused (count 0).
  ReadDataResult ReadDataChunk(const ByteArrayPtr& buffer, ChunkSize requested, ChunkSize& read) override;
  bool SupportsMultipleFilesPerChunk() override { return false; }
  // 0 without an open file.
  DataSize GetPosition() override;
  // False without an open file or past its end.
  bool Seek(const DataSize& offset) override;
  // Closes any open file, then opens the current one; false when it lies
  // outside the root (logged), cannot be opened or is no regular file.
  bool OpenInternal() override;
  bool CloseInternal() override;

 private:
  // Used by one transmitter at a time; the lock only keeps a late Close on
  // another thread from racing it (no call goes out under it).
  std::mutex fdMutex_;
  int fd_ = -1;
};

}  // namespace oxdatatransceiver
