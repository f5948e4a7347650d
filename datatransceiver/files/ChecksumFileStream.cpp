#include "datatransceiver/files/ChecksumFileStream.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <boost/format.hpp>
#include <fcntl.h>
#include <unistd.h>

#include "core/runtime/CEvent.h"
#include "core/runtime/Logging.h"
#include "core/runtime/ProcessQueries.h"

namespace oxdatatransceiver {

namespace {

// Reads until `size` bytes came, the end, or an error; the count read.
std::size_t ReadChecksumBlock(int fd, std::uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

ChecksumFileStream::~ChecksumFileStream() { Close(); }

bool ChecksumFileStream::Open(const std::string& path) {
  Close();
  return Adopt(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), path);
}

bool ChecksumFileStream::Adopt(int fd, const std::string& path) {
  Close();
  if (fd < 0) return false;
  fd_ = fd;
  path_ = path;
  position_ = 0;
  return true;
}

void ChecksumFileStream::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
  position_ = 0;
}

Crc32Result ChecksumFileStream::Crc32(DataSize count, const std::shared_ptr<oxhelper::CEvent>& cancel) {
  Crc32Result result;
  if (fd_ < 0) return result;
  const DataSize remembered = position_;
  if (::lseek(fd_, 0, SEEK_SET) != 0) return result;
  position_ = 0;
  bool complete = true;
  if (count == 0) {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0 || ::lseek(fd_, 0, SEEK_SET) != 0) complete = false;
    count = end < 0 ? 0 : static_cast<DataSize>(end);
  }
  std::vector<std::uint8_t> buffer(complete && count > 0 ? kBlockSize : 0);
  std::uint32_t crc = 0;
  DataSize remaining = complete ? count : 0;
  while (remaining > 0) {
    if (cancel && cancel->GetState() == 1) {
      complete = false;
      break;
    }
    const std::size_t asked = static_cast<std::size_t>(std::min<DataSize>(remaining, kBlockSize));
    const std::size_t got = ReadChecksumBlock(fd_, buffer.data(), asked);
    position_ += got;
    crc = oxhelper::CalcCRC32(buffer.data(), got, crc);
    if (got < asked) {
      if (oxhelper::GetLogLevel() <= 300)
        oxhelper::LogFormatted(boost::wformat(L"CRC32(): trying to read %1% bytes, but only %2% read") % asked % got,
                               300);
      complete = false;
      break;
    }
    remaining -= asked;
  }
  if (::lseek(fd_, static_cast<off_t>(remembered), SEEK_SET) >= 0) position_ = remembered;
  result.value = crc;
  result.complete = complete;
  return result;
}

}  // namespace oxdatatransceiver
