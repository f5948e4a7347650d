/*
 * Claims a folder for one process with a non-blocking flock on a lock file. Take makes the
 * folders, opens and locks the file, and only then writes the program's name and process number
 * into it; a process that finds the lock taken reads that text for its error message. The HomeLock
 * owns the descriptor, and closing it ends the claim.
 */
#include "app/HomeLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace oxapplication {

namespace {

std::string Reason(int error) { return std::generic_category().message(error); }

// What the lock file says of its holder: "PROGRAM PID".
std::string Holder(int fd) {
  char text[128] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return "another program";
  std::string holder(text, static_cast<std::size_t>(n));
  while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
  // Split at the last blank, since the program's name may hold blanks itself: "my lab 4312"
  // becomes "my lab (process 4312)".
  const std::size_t space = holder.rfind(' ');
  if (space == std::string::npos) return "another program";
  return holder.substr(0, space) + " (process " + holder.substr(space + 1) + ")";
}

}  // namespace

std::unique_ptr<HomeLock> HomeLock::Take(const std::filesystem::path& folder,
                                         const std::vector<std::filesystem::path>& subfolders,
                                         const std::string& program, std::string& error) {
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (!made && !std::filesystem::is_directory(folder, made)) made = std::make_error_code(std::errc::not_a_directory);
  if (made) {
    error = "cannot make " + folder.string() + ": " + made.message();
    return nullptr;
  }
  for (const std::filesystem::path& sub : subfolders) {
    std::filesystem::create_directories(folder / sub, made);
    if (made) {
      error = "cannot make " + (folder / sub).string() + ": " + made.message();
      return nullptr;
    }
  }
  const std::filesystem::path file = folder / kFileName;
  // There is no O_TRUNC because the file is opened before the lock is won, and truncating would
  // erase the running holder's text. O_CLOEXEC keeps a program started by exec from inheriting the
  // descriptor and, with it, the lock.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot write in " + folder.string() + ": " + Reason(errno);
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved at once, because the pread in Holder can change errno.
    const int failure = errno;
    error = failure == EWOULDBLOCK ? folder.string() + " is in use by " + Holder(fd)
                                   : "cannot lock " + file.string() + ": " + Reason(failure);
    ::close(fd);
    return nullptr;
  }
  const std::string holder = program + " " + std::to_string(::getpid()) + "\n";
  // Emptied first, or a shorter text would leave the tail of a longer old one behind it.
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, holder.data(), holder.size(), 0) != static_cast<ssize_t>(holder.size())) {
    error = "cannot write in " + folder.string() + ": " + Reason(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<HomeLock>(new HomeLock(fd));
}

HomeLock::~HomeLock() {
  if (m_fd >= 0) ::close(m_fd);
}

}  // namespace oxapplication
