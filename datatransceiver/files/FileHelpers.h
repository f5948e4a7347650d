#pragma once
// Small helpers of the file transfer: file-system tests that never throw,
// path texts split at their separator, a path relative to a base, and the
// human-readable size text. Paths are UTF-8; "/" and "\" are single bytes in
// UTF-8, so the text helpers work on the bytes and keep every byte of a name.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <sys/types.h>

#include "datatransceiver/files/ChecksumFileStream.h"
#include "datatransceiver/files/DataSize.h"

namespace oxhelper {
class CEvent;
}

namespace oxdatatransceiver {

// The file-system tests answer 1 yes, 2 no, 0 could not tell.
//
// Follows links. 2 when the path does not exist, 0 when its status cannot be
// read; otherwise opened for reading (without blocking: a FIFO without writer
// answers at once) and closed again: 1 when that worked, else 0.
int IsReadableFile(const std::string& path);
// Follows links: 1 a directory, 2 anything else (a missing path, a dangling
// link), 0 when the status cannot be read.
int IsDirectory(const std::string& path);
// Begins with "//" or with two backslashes.
bool IsNetworkPath(const std::string& path);
// Makes the directory and every missing parent; true also when it exists.
bool CreateDirectories(const std::string& path);

// The separator is the last "/"; without one, the last backslash; a text
// with neither is returned whole by both.
std::string GetFileNamePart(const std::string& path);
// Up to and including the last separator.
std::string GetDirectoryPart(const std::string& path);
bool ContainsSlash(const std::string& path);
std::string ToForwardSlashes(const std::string& path);
// Joins a base path and a name: a "/" goes between unless the base ends with
// one or the name begins with one; an empty name leaves the base, an empty
// base gives the name.
std::string AppendPath(const std::string& base, const std::string& name);
// The components of the path after those of the base; empty unless the
// base's components begin the path's. An empty base gives the whole path.
std::string MakeRelativePath(const std::string& base, const std::string& path);

// The size as text: divided by the divisor up to "TB" (at least to the unit
// `minimumUnit`: 1 "Bytes", 2 "kB", 3 "MB", 4 "GB", 5 "TB"), the fraction cut
// to one decimal (oneDecimal 1) or two, and past `significantDigits` digits
// zeros (2147483647: no limit). A divisor of 0 gives the empty text.
std::wstring FormatFileSize(std::uint64_t value, int minimumUnit, int significantDigits, std::uint64_t divisor,
                            int oneDecimal);

// A regular file opened by its resolved path (the links of the path
// resolved and the result judged to lie in the root, then opened with
// O_NOFOLLOW: a link swapped in after the check is not followed).
struct ConfinedFile {
  int fd = -1;
  // The path lies outside the root (nothing was opened).
  bool refused = false;
  // errno of a failed open; EISDIR / EINVAL when the entry is a directory or
  // no regular file.
  int error = 0;
};
// `flags` are open(2)'s (O_NOFOLLOW and O_CLOEXEC are added); a file that is
// not regular is closed again.
ConfinedFile OpenRegularFileInRoot(const std::string& path, const std::filesystem::path& root, int flags,
                                   mode_t mode = 0);
// The CRC of the first `count` bytes (0: all) of the regular file at the
// path in the root; 0 and not complete when it cannot be opened.
Crc32Result ComputeCrc32InRoot(const std::string& path, const std::filesystem::path& root,
                               const std::shared_ptr<oxhelper::CEvent>& cancel, DataSize count);

}  // namespace oxdatatransceiver
