#include "core/runtime/FileLogFile.h"

#include "core/runtime/StringConversion.h"
#include "platform/Utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace oxhelper {

FileLogFile::~FileLogFile() { Close(); }

bool FileLogFile::Open(const std::wstring& path) {
  std::lock_guard lock(mutex_);
  if (fd_ != -1) return true;
  // Every write goes to the end of the file, also when another writer has
  // appended meanwhile.
  const int fd = ::open(WStringToString(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd == -1) return false;
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  position_ = static_cast<int64_t>(status.st_size);
  path_ = path;
  return true;
}

bool FileLogFile::Write(const std::wstring& line) {
  std::lock_guard lock(mutex_);
  if (fd_ == -1) return false;
  // UTF-8, with characters that are not Unicode scalar values dropped; the
  // buffer is kept from line to line, and runs of ASCII are copied in one go.
  bytes_.clear();
  const wchar_t* const text = line.data();
  const size_t length = line.size();
  for (size_t at = 0; at < length;) {
    size_t end = at;
    while (end < length && static_cast<uint32_t>(text[end]) < 0x80) ++end;
    if (end > at) {
      const size_t old = bytes_.size();
      bytes_.resize(old + (end - at));
      char* out = bytes_.data() + old;
      for (; at < end; ++at) *out++ = static_cast<char>(text[at]);
    }
    if (at < length) {
      const auto cp = static_cast<uint32_t>(text[at++]);
      if (oxplatform::IsScalarValue(cp)) oxplatform::AppendUtf8(bytes_, cp);
    }
  }
  size_t written = 0;
  while (written < bytes_.size()) {
    const ssize_t n = ::write(fd_, bytes_.data() + written, bytes_.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  position_ += static_cast<int64_t>(written);
  return written == bytes_.size();
}

int64_t FileLogFile::Tell() {
  std::lock_guard lock(mutex_);
  return fd_ == -1 ? -1 : position_;
}

void FileLogFile::Close() {
  std::lock_guard lock(mutex_);
  if (fd_ == -1) return;
  ::close(fd_);
  fd_ = -1;
  position_ = -1;
  path_.clear();
}

std::wstring FileLogFile::GetPath() const {
  std::lock_guard lock(mutex_);
  return path_;
}

}  // namespace oxhelper
