/*
 * Answers file system size queries from statvfs, unless a test has set an override, which is
 * looked up first and then holds for every path.
 */
#include "platform/FileSystemSize.h"

#include <sys/statvfs.h>

#include <limits>
#include <mutex>

namespace oxplatform {

namespace {

std::mutex g_fileSystemSizeMutex;
// The outer optional says whether an override is set; the inner one is its answer, so a stored
// nullopt plays an unreadable file system.
std::optional<std::optional<FileSystemSize>> g_fileSystemSizeOverride;

// Blocks times their size, saturated rather than wrapped.
std::uint64_t Bytes(std::uint64_t blocks, std::uint64_t blockSize) {
  // Dividing the maximum detects the overflow without causing it.
  if (blockSize != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / blockSize) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks * blockSize;
}

}  // namespace

std::optional<FileSystemSize> GetFileSystemSize(const std::filesystem::path& path) {
  {
    std::lock_guard lock(g_fileSystemSizeMutex);
    if (g_fileSystemSizeOverride) return *g_fileSystemSizeOverride;
  }
  // The lock is already released, so a slow statvfs holds up no other caller.
  struct statvfs figures {};
  if (::statvfs(path.c_str(), &figures) != 0) return std::nullopt;
  return FileSystemSize{Bytes(figures.f_blocks, figures.f_frsize), Bytes(figures.f_bavail, figures.f_frsize)};
}

void OverrideFileSystemSizeForTesting(std::optional<FileSystemSize> size) {
  std::lock_guard lock(g_fileSystemSizeMutex);
  g_fileSystemSizeOverride = size;
}

void ClearFileSystemSizeOverrideForTesting() {
  std::lock_guard lock(g_fileSystemSizeMutex);
  g_fileSystemSizeOverride.reset();
}

}  // namespace oxplatform
