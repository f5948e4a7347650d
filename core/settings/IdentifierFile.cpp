/*
 * Builds, checks, reads and writes the two-part text that ties an identifier to its hash. Write
 * stores what Format produces, and Read hands the raw bytes to Parse, which accepts them only if
 * the hash matches the identifier. Read reports existence separately from validity, so a damaged
 * file can be told from a missing one.
 */
#include "core/settings/IdentifierFile.h"

#include "core/runtime/StringConversion.h"
#include "core/settings/LocalSignedFileHelper.h"
#include "platform/AppHome.h"
#include "platform/AtomicFile.h"
#include "platform/PlatformString.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool IsNewline(wchar_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::filesystem::path IdentifierFile::DefaultPath() { return oxplatform::AppHome::Library() / kFileName; }

std::string IdentifierFile::Format(const std::wstring& identifier) {
  return oxhelper::WStringToString(identifier) + "\n" +
         oxhelper::WStringToString(LocalSignedFileHelper::hashForIdentifier(identifier));
}

std::optional<std::wstring> IdentifierFile::Parse(const void* data, std::size_t size) {
  if ((data == nullptr && size > 0) || size > kMaxFileSize) return std::nullopt;
  std::string_view bytes(static_cast<const char*>(data), size);
  // A mark left in place would become part of the identifier, and the hash would no longer match.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  const oxplatform::PlatformStringRef text = oxplatform::PlatformString::CreateWithUtf8(bytes);
  if (!text) return std::nullopt;
  const std::wstring wide = oxhelper::Utf16ToWString(text->Utf16());

  std::vector<std::wstring> parts(1);
  for (wchar_t c : wide) {
    if (IsNewline(c)) {
      // A second break means a third part, even an empty one. "id\nhash" passes, while
      // "id\r\nhash" and "id\nhash\n" are rejected, since CR and LF count separately.
      if (parts.size() == 2) return std::nullopt;
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  if (parts.size() != 2) return std::nullopt;
  if (!LocalSignedFileHelper::localIdentifierValid(parts[1], parts[0])) return std::nullopt;
  return parts[0];
}

IdentifierFile::ReadResult IdentifierFile::Read(const std::filesystem::path& path) {
  ReadResult result;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Other errors, such as a denied permission, count as an existing file without a valid
    // identifier.
    result.exists = errno != ENOENT && errno != ENOTDIR;
    return result;
  }
  result.exists = true;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return result;
  }
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Drops a partly read file; the empty text then has one part and Parse gives none.
      if (n < 0) bytes.clear();
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
    // Stops with more than the limit in hand, so Parse rejects the file by its size.
    if (bytes.size() > kMaxFileSize) break;
  }
  ::close(fd);
  result.identifier = Parse(bytes.data(), bytes.size());
  return result;
}

bool IdentifierFile::Write(const std::filesystem::path& path, const std::wstring& identifier) {
  const std::string text = Format(identifier);
  // The process ID keeps two processes from sharing a temporary file.
  const std::filesystem::path temporary = path.string() + ".tmp-" + std::to_string(::getpid());
  return oxplatform::WriteFileAtomically(path, temporary, text);
}
