#pragma once
// The log file on disk: opened for appending, each line encoded as UTF-8 and
// handed to the system in one write, so that nothing waits in a buffer and a
// line costs one system call.

#include "core/runtime/LogFile.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace oxhelper {

class FileLogFile final : public LogFile {
 public:
  FileLogFile() = default;
  ~FileLogFile() override;
  FileLogFile(const FileLogFile&) = delete;
  FileLogFile& operator=(const FileLogFile&) = delete;

  bool Open(const std::wstring& path) override;
  bool Write(const std::wstring& line) override;
  // The size of the file at the open plus what this object wrote since.
  int64_t Tell() override;
  void Close() override;

  // The path the open file was opened with (empty when none is open).
  std::wstring GetPath() const;

 private:
  mutable std::mutex mutex_;
  int fd_ = -1;
  int64_t position_ = -1;
  std::wstring path_;
  std::string bytes_;  // the line being written, as UTF-8
};

}  // namespace oxhelper
