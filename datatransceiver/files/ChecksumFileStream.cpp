#include "datatransceiver/files/ChecksumFileStream.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/format.hpp>
#include <fcntl.h>
#include <unistd.h>

#include "core/runtime/BasicIOService.h"
#include "core/runtime/CEvent.h"
#include "core/runtime/Logging.h"
#include "core/runtime/ProcessQueries.h"

namespace oxdatatransceiver {

namespace {

// A file's CRC is summed in parts of whole blocks side by side, each at least
// this long, on at most this many threads (the calling one among them): the
// sum itself, not the read from the page cache, is what takes the time (a GiB
// took close to a second on one thread before a download could begin).
constexpr DataSize kLeastPartBytes = DataSize{8} << 20;
constexpr std::size_t kMostParts = 4;

// Reads at `offset` until `size` bytes came, the end, or an error; the count read.
std::size_t ReadChecksumBlock(int fd, std::uint8_t* buffer, std::size_t size, DataSize offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// The CRC of one part, and where it stopped when it did not cover the part.
struct CrcPart {
  DataSize begin = 0;
  DataSize count = 0;
  std::uint32_t crc = 0;
  DataSize summed = 0;
  bool stopped = false;
  std::size_t shortAsked = 0;  // both 0 unless a read came short
  std::size_t shortGot = 0;
};

void SumPart(int fd, CrcPart& part, const std::shared_ptr<oxhelper::CEvent>& cancel) {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<DataSize>(part.count, ChecksumFileStream::kBlockSize)));
  DataSize remaining = part.count;
  while (remaining > 0) {
    if (cancel && cancel->GetState() == 1) {
      part.stopped = true;
      return;
    }
    const std::size_t asked = static_cast<std::size_t>(std::min<DataSize>(remaining, ChecksumFileStream::kBlockSize));
    const std::size_t got = ReadChecksumBlock(fd, buffer.data(), asked, part.begin + part.summed);
    part.crc = oxhelper::CalcCRC32(buffer.data(), got, part.crc);
    part.summed += got;
    if (got < asked) {
      part.stopped = true;
      part.shortAsked = asked;
      part.shortGot = got;
      return;
    }
    remaining -= asked;
  }
}

std::size_t PartsFor(DataSize count) {
  const std::size_t threads = std::max<std::uint32_t>(oxhelper::GetIOServiceThreadCount(), 1);
  const DataSize byLength = count / kLeastPartBytes;
  return static_cast<std::size_t>(std::clamp<DataSize>(byLength, 1, std::min(kMostParts, threads)));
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
  // The parts start at whole blocks, so that each read asks for what the
  // same read of one pass from the start would ask for.
  std::vector<CrcPart> parts(complete && count > 0 ? PartsFor(count) : 0);
  if (!parts.empty()) {
    const DataSize blocks = (count + kBlockSize - 1) / kBlockSize;
    const DataSize blocksPerPart = (blocks + parts.size() - 1) / parts.size();
    DataSize begin = 0;
    for (CrcPart& part : parts) {
      part.begin = std::min(begin, count);
      part.count = std::min(count - part.begin, blocksPerPart * kBlockSize);
      begin = part.begin + part.count;
    }
  }
  // The others on threads of their own, the first here; a part whose thread
  // could not start is summed here too.
  std::vector<std::thread> helpers;
  std::vector<std::size_t> leftHere;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    try {
      helpers.emplace_back([this, &parts, i, &cancel] { SumPart(fd_, parts[i], cancel); });
    } catch (const std::system_error&) {
      leftHere.push_back(i);
    }
  }
  if (!parts.empty()) SumPart(fd_, parts[0], cancel);
  for (const std::size_t i : leftHere) SumPart(fd_, parts[i], cancel);
  for (std::thread& helper : helpers) helper.join();
  // Joined in order up to the first part that stopped: a cancel or a short
  // read gives the CRC of the bytes before it, as one pass would.
  std::uint32_t crc = 0;
  for (const CrcPart& part : parts) {
    crc = part.begin == 0 ? part.crc : oxhelper::CombineCRC32(crc, part.crc, part.summed);
    position_ += part.summed;
    if (!part.stopped) continue;
    complete = false;
    if (part.shortAsked != 0 && oxhelper::GetLogLevel() <= 300)
      oxhelper::LogFormatted(boost::wformat(L"CRC32(): trying to read %1% bytes, but only %2% read") %
                                 part.shortAsked % part.shortGot,
                             300);
    break;
  }
  if (::lseek(fd_, static_cast<off_t>(remembered), SEEK_SET) >= 0) position_ = remembered;
  result.value = crc;
  result.complete = complete;
  return result;
}

}  // namespace oxdatatransceiver
