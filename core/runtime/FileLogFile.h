#pragma once
// The log file on disk: a C stream opened for appending, lines written as
// UTF-8 in one block each and flushed at once.

#include "core/runtime/LogFile.h"

#include <cstdio>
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
  int64_t Tell() override;
  void Close() override;

  // The path the open file was opened with (empty when none is open).
  std::wstring GetPath() const;

 private:
  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;
  std::wstring path_;
};

}  // namespace oxhelper
