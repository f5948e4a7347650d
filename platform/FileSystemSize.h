#pragma once
// The size of the file system that holds a path and the bytes on it that
// the application may still use, as the phone's file-system attributes give
// them (statvfs: all blocks, and the blocks available to an unprivileged
// user, each times the fragment size).
//
// Any thread; tests set the figures (or make them unreadable) instead.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace oxplatform {

struct FileSystemSize {
  std::uint64_t totalBytes = 0;
  std::uint64_t freeBytes = 0;
};

// None when the file system's figures cannot be read.
std::optional<FileSystemSize> GetFileSystemSize(const std::filesystem::path& path);

// For tests: the figures every path gives (none: unreadable); Clear returns
// to the system's answers.
void OverrideFileSystemSizeForTesting(std::optional<FileSystemSize> size);
void ClearFileSystemSizeOverrideForTesting();

}  // namespace oxplatform
