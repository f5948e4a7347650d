/*
 * A chain of POSIX calls in which a failure anywhere from the first write up to the rename removes
 * the temporary; the steps after the rename cannot undo the replacement.
 */
#include "platform/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oxplatform {

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    // A write may take only part: of 10 bytes with 4 taken, the next turn writes the other 6. A
    // result of 0 fails, as repeating it could loop forever.
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool WriteFileAtomically(const std::filesystem::path& file, const std::filesystem::path& temporary,
                         std::string_view bytes, const AtomicWriteOptions& options) {
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (options.privateTemporary ? O_NOFOLLOW : 0);
  const int fd = ::open(temporary.c_str(), flags, 0600);
  if (fd < 0) return false;
  if (options.privateTemporary) ::fchmod(fd, 0600);
  bool ok = WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  // close can still report a write error, so its result must be known before the rename.
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temporary.c_str(), file.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  const std::filesystem::path directory = file.parent_path();
  const int directoryFd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd >= 0) {
    ::fsync(directoryFd);
    ::close(directoryFd);
  }
  return true;
}

}  // namespace oxplatform
