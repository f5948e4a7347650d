#pragma once
// A data source over the Files of one FileGroups, addressed by a flattened
// file index: the senders select a file, open it, seek for a resume and
// compare CRCs before they resume.
#include <cstdint>
#include <memory>
#include <string>

#include "datatransceiver/files/ChecksumFileStream.h"
#include "datatransceiver/files/DataSize.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroups.h"
#include "datatransceiver/files/IDataSource.h"

namespace oxhelper {
class CEvent;
}

namespace oxdatatransceiver {

class IFileDataSource : public IDataSource {
 public:
  virtual bool Open() = 0;
  virtual bool Close() = 0;
  // Stores both; opens and closes nothing.
  virtual void SetCurrentFile(std::int32_t index, bool restart) = 0;
  virtual std::uint32_t GetFileCount() = 0;
  virtual std::shared_ptr<File> GetFile(std::int32_t index) = 0;
  virtual DataSize GetTotalSize() = 0;
  virtual std::shared_ptr<File> GetCurrentFile() = 0;
  virtual std::int32_t GetCurrentFileIndex() = 0;
  virtual std::shared_ptr<FileGroups> GetFileGroups() = 0;
  virtual std::string GetCurrentFilePath() = 0;
  // The key of the extended-data records of this source's files.
  virtual std::uint32_t GetDataKey() = 0;
  virtual DataSize GetPosition() = 0;
  virtual bool Seek(const DataSize& offset) = 0;
  virtual bool SeekToEnd() = 0;
  virtual bool SeekToBegin() = 0;
  // The CRC of the current file's first `count` bytes (0: all), through a
  // stream of its own (the read position stays); may run on another thread
  // than the reads.
  virtual Crc32Result ComputeCrc32(const std::shared_ptr<oxhelper::CEvent>& cancel, DataSize count) = 0;
  virtual bool GetRestartFlag() = 0;
  virtual bool OpenInternal() = 0;
  virtual bool CloseInternal() = 0;
};

}  // namespace oxdatatransceiver
