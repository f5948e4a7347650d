#include "core/runtime/FileLogFile.h"

#include "core/runtime/StringConversion.h"

namespace oxhelper {

FileLogFile::~FileLogFile() { Close(); }

bool FileLogFile::Open(const std::wstring& path) {
  std::lock_guard lock(mutex_);
  if (file_ != nullptr) return true;
  file_ = std::fopen(WStringToString(path).c_str(), "a");
  if (file_ != nullptr) path_ = path;
  return file_ != nullptr;
}

bool FileLogFile::Write(const std::wstring& line) {
  std::lock_guard lock(mutex_);
  if (file_ == nullptr) return false;
  if (std::fseek(file_, 0, SEEK_END) != 0) return false;
  const std::string bytes = WStringToString(line);
  const size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file_);
  const bool flushed = std::fflush(file_) == 0;
  return written == bytes.size() && flushed;
}

int64_t FileLogFile::Tell() {
  std::lock_guard lock(mutex_);
  if (file_ == nullptr) return -1;
  const long position = std::ftell(file_);
  return position < 0 ? -1 : static_cast<int64_t>(position);
}

void FileLogFile::Close() {
  std::lock_guard lock(mutex_);
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
  path_.clear();
}

std::wstring FileLogFile::GetPath() const {
  std::lock_guard lock(mutex_);
  return path_;
}

}  // namespace oxhelper
