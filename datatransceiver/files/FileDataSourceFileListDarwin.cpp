/*
 * Reads the data source's current file through one descriptor. OpenInternal takes the path the
 * base class gives for the current index, opens it inside the root and stores the descriptor;
 * ReadDataChunk, Seek and GetPosition then work on that descriptor's own offset until
 * CloseInternal sets it back to -1. Each of them takes fdMutex_, keeps an error in a local
 * variable and logs it only after the lock is released.
 */
#include "datatransceiver/files/FileDataSourceFileListDarwin.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <boost/format.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "datatransceiver/files/FileHelpers.h"

namespace oxdatatransceiver {

namespace {

constexpr char kSourceReadSignature[] =
    "virtual oxdatatransceiver::ReadDataResult oxdatatransceiver::FileDataSourceFileListDarwin::ReadDataChunk(const "
    "ByteArrayPtr &, const oxdatatransceiver::ChunkSize, oxdatatransceiver::ChunkSize &)";
constexpr char kSourceSeekSignature[] =
    "virtual bool oxdatatransceiver::FileDataSourceFileListDarwin::Seek(const oxdatatransceiver::DataSize &)";

void LogSourceFailure(const char* signature, int error) {
  OXLogging::sharedInstance()->logErrorWithFormat("%s: throws Exception: \n%s", signature, std::strerror(error));
}

}  // namespace

FileDataSourceFileListDarwin::~FileDataSourceFileListDarwin() { CloseInternal(); }

void FileDataSourceFileListDarwin::TransmissionEnded() { CloseInternal(); }

ReadDataResult FileDataSourceFileListDarwin::ReadDataChunk(const ByteArrayPtr& buffer, ChunkSize requested,
                                                           ChunkSize& read) {
  // Set first, so that every refused return leaves a count of 0.
  read = 0;
  int error = 0;
  {
    std::lock_guard lock(fdMutex_);
    if (fd_ < 0) return ReadDataResult::kRefused;
    // buffer.first is the capacity. A request of 0 bytes needs no buffer and succeeds with a count
    // of 0.
    if (requested > 0 && (!buffer.second || requested > buffer.first)) {
      error = EINVAL;
    } else {
      ChunkSize done = 0;
      // One read may deliver less than asked. With 100 bytes requested and 90 left, the loop goes
      // on until a read returns 0, and the call succeeds with a count of 90.
      while (done < requested) {
        const ssize_t n = ::read(fd_, buffer.second.get() + done, requested - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        done += static_cast<ChunkSize>(n);
      }
      if (error == 0) read = done;
    }
  }
  if (error == 0) return ReadDataResult::kRead;
  LogSourceFailure(kSourceReadSignature, error);
  return ReadDataResult::kRefused;
}

DataSize FileDataSourceFileListDarwin::GetPosition() {
  std::lock_guard lock(fdMutex_);
  if (fd_ < 0) return 0;
  const off_t position = ::lseek(fd_, 0, SEEK_CUR);
  return position < 0 ? 0 : static_cast<DataSize>(position);
}

bool FileDataSourceFileListDarwin::Seek(const DataSize& offset) {
  int error = 0;
  {
    std::lock_guard lock(fdMutex_);
    if (fd_ < 0) return false;
    struct stat status {};
    if (::fstat(fd_, &status) != 0) {
      error = errno;
    } else {
      // lseek alone would accept an offset past the end. The offset equal to the size is allowed,
      // as SeekToEnd needs it.
      if (offset > static_cast<DataSize>(status.st_size)) return false;
      if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) error = errno;
    }
  }
  if (error == 0) return true;
  LogSourceFailure(kSourceSeekSignature, error);
  return false;
}

bool FileDataSourceFileListDarwin::OpenInternal() {
  // Closed before the path is looked up, so a failed open never leaves the previous file readable.
  CloseInternal();
  const std::string path = GetCurrentFilePath();
  if (path.empty()) return false;
  const ConfinedFile file = OpenRegularFileInRoot(path, GetRoot(), O_RDONLY | O_NONBLOCK);
  if (file.refused && oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogFormatted(boost::wformat(L"FileDataSourceFileListDarwin::OpenInternal: %1% is no path inside %2%, "
                                          L"refused") %
                               oxhelper::StringToWString(path) % oxhelper::StringToWString(GetRoot().string()),
                           300);
  }
  if (file.fd < 0) return false;
  std::lock_guard lock(fdMutex_);
  fd_ = file.fd;
  return true;
}

bool FileDataSourceFileListDarwin::CloseInternal() {
  std::lock_guard lock(fdMutex_);
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close harmless: the system may already have given the old number to another
  // file.
  fd_ = -1;
  return true;
}

}  // namespace oxdatatransceiver
