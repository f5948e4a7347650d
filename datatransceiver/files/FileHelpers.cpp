/*
 * Gathers the path and file-system helpers of the file transfer. The text helpers only cut, join
 * and compare strings, while the tests turn errno into a three-way answer. OpenRegularFileInRoot
 * resolves a path against the root, opens it and checks the opened descriptor; ComputeCrc32InRoot
 * builds on it and hands the descriptor to a checksum stream.
 */
#include "datatransceiver/files/FileHelpers.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Sandbox.h"

namespace oxdatatransceiver {

namespace {

// ENOTDIR counts as missing too: a component in the middle of the path is a file, so nothing can
// exist below it.
bool IsMissingPathError(int error) { return error == ENOENT || error == ENOTDIR; }

std::size_t LastPathSeparator(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // A backslash counts only when there is no "/" at all: "a\b/c\d" splits at the "/".
  return slash != std::string::npos ? slash : path.rfind('\\');
}

}  // namespace

int IsReadableFile(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return IsMissingPathError(errno) ? 2 : 0;
  // O_NOCTTY keeps a terminal device from becoming the controlling terminal of the process.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  ::close(fd);
  return 1;
}

int IsDirectory(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return IsMissingPathError(errno) ? 2 : 0;
  return S_ISDIR(status.st_mode) ? 1 : 2;
}

bool IsNetworkPath(const std::string& path) { return path.rfind("//", 0) == 0 || path.rfind("\\\\", 0) == 0; }

bool CreateDirectories(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  return !error;
}

std::string GetFileNamePart(const std::string& path) {
  const std::size_t separator = LastPathSeparator(path);
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string GetDirectoryPart(const std::string& path) {
  const std::size_t separator = LastPathSeparator(path);
  // Keeps the separator, so for a path that has one, this part followed by GetFileNamePart gives
  // the path back.
  return separator == std::string::npos ? path : path.substr(0, separator + 1);
}

bool ContainsSlash(const std::string& path) { return path.find('/') != std::string::npos; }

std::string ToForwardSlashes(const std::string& path) {
  std::string result = path;
  for (char& c : result)
    if (c == '\\') c = '/';
  return result;
}

std::string AppendPath(const std::string& base, const std::string& name) {
  if (base.empty()) return name;
  if (name.empty()) return base;
  if (base.back() == '/' || name.front() == '/') return base + name;
  return base + "/" + name;
}

std::string MakeRelativePath(const std::string& base, const std::string& path) {
  if (base.empty()) return path;
  if (base.size() > path.size()) return {};
  const std::filesystem::path basePath(base);
  const std::filesystem::path fullPath(path);
  std::vector<std::filesystem::path> baseParts(basePath.begin(), basePath.end());
  // A base with a final separator names the same directory.
  if (!baseParts.empty() && baseParts.back().empty()) baseParts.pop_back();
  const std::vector<std::filesystem::path> pathParts(fullPath.begin(), fullPath.end());
  if (pathParts.size() < baseParts.size()) return {};
  // Whole components are compared, so "/a/b" does not begin "/a/bc". Equal paths pass the loop and
  // give an empty result, the same as a mismatch.
  for (std::size_t i = 0; i < baseParts.size(); ++i)
    if (pathParts[i].native() != baseParts[i].native()) return {};
  std::filesystem::path result;
  for (std::size_t i = baseParts.size(); i < pathParts.size(); ++i) result /= pathParts[i];
  return result.string();
}

std::wstring FormatFileSize(std::uint64_t value, int minimumUnit, int significantDigits, std::uint64_t divisor,
                            int oneDecimal) {
  static const wchar_t* const kUnits[] = {L"None", L"Bytes", L"kB", L"MB", L"GB", L"TB"};
  if (divisor == 0) return {};
  int unit = 1;
  std::uint64_t remainder = 0;
  while (true) {
    // Division goes on while the value is too large or the unit too small, but stops at "TB",
    // where the number may exceed the divisor. With divisor 1024, 1536 becomes 1 remainder 512,
    // "1.50 kB"; 500 with minimum unit 2 becomes 0 remainder 500, "0.48 kB".
    if (value < divisor && (unit >= minimumUnit || unit >= 5)) break;
    if (value >= divisor && unit >= 5) break;
    remainder = value % divisor;
    value /= divisor;
    ++unit;
  }
  wchar_t buffer[64];
  if (unit == 1) {
    std::swprintf(buffer, sizeof buffer / sizeof buffer[0], L"%llu", static_cast<unsigned long long>(value));
  } else {
    // Cut, never rounded; wide enough for any divisor.
    const unsigned __int128 scale = oneDecimal == 1 ? 10 : 100;
    // Only the last division's remainder counts. It is below the divisor, so the fraction stays
    // below the scale and fits its one or two digits.
    const auto fraction = static_cast<unsigned long long>(remainder * scale / divisor);
    std::swprintf(buffer, sizeof buffer / sizeof buffer[0], oneDecimal == 1 ? L"%llu.%01llu" : L"%llu.%02llu",
                  static_cast<unsigned long long>(value), fraction);
  }
  std::wstring text = buffer;
  // Digits count from the first that is not zero, across the decimal point, and later ones become
  // zeros: "123.45" with 2 digits gives "120.00", while "0.05" with 1 digit is unchanged.
  if (significantDigits != INT_MAX) {
    bool significant = false;
    int kept = 0;
    for (wchar_t& c : text) {
      if (c < L'0' || c > L'9') continue;
      if (c != L'0') significant = true;
      if (!significant) continue;
      if (kept >= significantDigits)
        c = L'0';
      else
        ++kept;
    }
  }
  return text + L" " + kUnits[unit];
}

ConfinedFile OpenRegularFileInRoot(const std::string& path, const std::filesystem::path& root, int flags,
                                   mode_t mode) {
  ConfinedFile result;
  const std::optional<std::filesystem::path> resolved = oxplatform::Sandbox::Resolve(path, root);
  // This is the one failure that sets refused; callers can tell a path outside the root from an
  // open that failed.
  if (!resolved) {
    result.refused = true;
    result.error = EACCES;
    return result;
  }
  const int fd = ::open(resolved->c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  struct stat status {};
  // The type is read from the descriptor, not the path, so it describes the very file that was
  // opened. When fstat fails, the zeroed status is no directory and the error becomes EINVAL.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    result.error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return result;
  }
  // The caller now owns the descriptor and has to close it.
  result.fd = fd;
  return result;
}

Crc32Result ComputeCrc32InRoot(const std::string& path, const std::filesystem::path& root,
                               const std::shared_ptr<oxhelper::CEvent>& cancel, DataSize count) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, since the type is checked
  // only after opening.
  const ConfinedFile file = OpenRegularFileInRoot(path, root, O_RDONLY | O_NONBLOCK);
  ChecksumFileStream stream;
  if (!stream.Adopt(file.fd, path)) return {};
  return stream.Crc32(count, cancel);
}

}  // namespace oxdatatransceiver
