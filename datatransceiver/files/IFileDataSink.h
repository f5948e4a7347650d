#pragma once
// A data sink over the Files of one FileGroups, addressed by a flattened
// file index: each entry is created on disk (file, directory or link), the
// chunks appended, and a resume continues an existing file.
#include <cstdint>
#include <memory>
#include <string>

#include "datatransceiver/files/ChecksumFileStream.h"
#include "datatransceiver/files/DataSize.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroups.h"
#include "datatransceiver/files/IDataSink.h"

namespace oxhelper {
class CEvent;
}

namespace oxdatatransceiver {

class IFileDataSink : public IDataSink {
 public:
  // CreateFileInternal with keep-existing false.
  virtual bool CreateFile() = 0;
  virtual bool CloseFile() = 0;
  virtual std::int32_t GetCurrentFileIndex() = 0;
  virtual std::uint32_t GetFileCount() = 0;
  virtual std::shared_ptr<File> GetFile(std::int32_t index) = 0;
  virtual std::shared_ptr<File> GetCurrentFile() = 0;
  virtual std::string GetCurrentFilePath() = 0;
  virtual std::shared_ptr<FileGroups> GetFileGroups() = 0;
  virtual DataSize GetTotalSize() = 0;
  virtual bool IsOpen() = 0;
  virtual DataSize GetPosition() = 0;
  virtual bool Seek(const DataSize& offset) = 0;
  virtual bool SeekToEnd() = 0;
  virtual bool SeekToBegin() = 0;
  // As the source's: the current file's prefix, 0 and not complete when it
  // cannot be opened.
  virtual Crc32Result ComputeCrc32(const std::shared_ptr<oxhelper::CEvent>& cancel, DataSize count) = 0;
  // Creates the current entry; with keepExisting an existing file is
  // continued at its end.
  virtual bool CreateFileInternal(bool keepExisting) = 0;
  virtual bool CloseInternal(bool flag) = 0;
  virtual bool DeleteFileInternal() = 0;
  virtual bool SeekInternal(const DataSize& offset) = 0;
  virtual bool IsOpenInternal() = 0;
  virtual DataSize GetPositionInternal() = 0;
};

}  // namespace oxdatatransceiver
