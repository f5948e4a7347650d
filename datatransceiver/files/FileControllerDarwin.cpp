/*
 * Reads an entry's metadata through Linux calls (statx, extended attributes, readlink) into a
 * File, and turns a File back into a dictionary of values to apply. Extended attributes travel
 * between the two directions as one JSON text of Base64 values inside the File's attributes. Both
 * directions accept only names in the "user." namespace. On the way back, whatever is left out is
 * counted and logged once at the end.
 */
#include "datatransceiver/files/FileControllerDarwin.h"

#include <cerrno>
#include <memory>

#include <boost/format.hpp>
#include <fcntl.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "core/runtime/Base64.h"
#include "core/runtime/CFRefHolder.h"
#include "core/runtime/HelperFuncs.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"

namespace oxdatatransceiver {

namespace {

constexpr char kUserNamespace[] = "user.";
// Without the terminating zero that sizeof includes.
constexpr std::size_t kUserNamespaceLength = sizeof kUserNamespace - 1;
// Read, write and execute for the three classes; setuid, setgid and the sticky bit are outside it.
constexpr std::uint32_t kAppliedModeBits = 0777;

bool IsUserAttributeName(const std::string& name) {
  // The bare prefix "user." is refused, and so is an embedded zero, which would cut the name short
  // once it is passed as a C string.
  return name.size() > kUserNamespaceLength && name.compare(0, kUserNamespaceLength, kUserNamespace) == 0 &&
         name.find('\0') == std::string::npos;
}

// A value sized by a first call and read by a second; the size may change in
// between, so the pair is tried a few times. None when it cannot be read.
template <typename Read>
std::optional<std::string> ReadSizedValue(Read read) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const ssize_t size = read(nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = read(value.data(), value.size());
    if (got >= 0) {
      // The value may have shrunk since it was sized, so the length of the second call counts.
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    // ERANGE means the value outgrew the buffer between the two calls; only that is worth another
    // attempt.
    if (errno != ERANGE) return std::nullopt;
  }
  return std::nullopt;
}

// The "user." attributes of the entry itself as a JSON object of Base64
// texts; empty when it has none.
std::wstring ExtendedAttributesJson(const std::string& path) {
  // The l-variants read the attributes of a link itself and not those of its target.
  const std::optional<std::string> names =
      ReadSizedValue([&](char* buffer, std::size_t size) { return ::llistxattr(path.c_str(), buffer, size); });
  if (!names || names->empty()) return {};
  Json::Value object(Json::objectValue);
  // The list holds zero-terminated names one after another: "user.a\0user.b\0" yields "user.a" and
  // then "user.b".
  for (std::size_t start = 0; start < names->size();) {
    const std::size_t end = names->find('\0', start);
    const std::string name = names->substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? names->size() : end + 1;
    if (!IsUserAttributeName(name)) continue;
    const std::optional<std::string> value = ReadSizedValue([&](char* buffer, std::size_t size) {
      return ::lgetxattr(path.c_str(), name.c_str(), buffer, size);
    });
    // A value that can't be read, for instance because it was removed after the listing, is left
    // out without spoiling the others.
    if (value) object[name] = oxhelper::Base64Encode(value->data(), value->size());
  }
  if (object.empty()) return {};
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return oxhelper::StringToWString(Json::writeString(writer, object));
}

std::optional<std::string> ReadLinkTarget(const std::string& path) {
  std::string target(256, '\0');
  while (target.size() <= (1u << 20)) {
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    // readlink neither terminates the text nor reports a cut, so a completely filled buffer may
    // hold only part of the target. The buffer then doubles, up to 1 MiB.
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
  return std::nullopt;
}

std::timespec ToTimespec(const struct statx_timestamp& stamp) {
  std::timespec time{};
  time.tv_sec = static_cast<time_t>(stamp.tv_sec);
  time.tv_nsec = static_cast<long>(stamp.tv_nsec);
  return time;
}

// The name in Unicode NFC; a name that is no valid UTF-8 keeps its bytes (a
// conversion would drop some and name another entry).
std::string PrecomposedName(const std::string& name) {
  const std::wstring wide = oxhelper::StringToWString(name);
  if (oxhelper::WStringToString(wide) != name) return name;
  return oxhelper::WStringToString(oxhelper::PrecomposeWString(wide));
}

// The "user." attributes of a "Darwin:ExtendedAttributes" text; every other
// member (and a text that is no JSON object) counts as not applied.
void ReadExtendedAttributes(const std::wstring& text, FileAttributeDictionary& dictionary) {
  const std::string json = oxhelper::WStringToString(text);
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // Set after strictMode, which fills in a limit of its own.
  builder["stackLimit"] = 64;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors) || !root.isObject()) {
    // A text that can't be used counts as one, however many attributes it was meant to hold.
    ++dictionary.notApplied;
    return;
  }
  for (auto member = root.begin(); member != root.end(); ++member) {
    const std::string name = member.name();
    if (!IsUserAttributeName(name) || !member->isString()) {
      ++dictionary.notApplied;
      continue;
    }
    const std::string value = oxhelper::Base64DecodeToString(member->asString());
    dictionary.extendedAttributes.emplace_back(name, value);
  }
}

}  // namespace

std::shared_ptr<FileGroup> FileControllerDarwin::GetRootEntries(std::uint32_t flags) {
  std::vector<std::shared_ptr<File>> entries;
  // An empty special directory name leaves that attribute unset; the flag alone marks the root.
  if (std::shared_ptr<File> root = MakeFileEntry("/", L"", true)) entries.push_back(std::move(root));
  if (flags & 1u) {
    const std::string home = oxhelper::WStringToString(oxhelper::GetHomeDirectory());
    if (std::shared_ptr<File> documents = MakeFileEntry(home, FileAttributeNames::kWindowsSpecialDirDocuments, false))
      entries.push_back(std::move(documents));
  }
  return std::make_shared<FileGroup>(std::string(), entries);
}

std::shared_ptr<File> FileControllerDarwin::GetFileInfoFor(const std::string& fullPath, const std::string& name) {
  // The name becomes the File's path, while the metadata comes from the full path; the two need
  // not match.
  auto file = std::make_shared<File>(PrecomposedName(name));
  FillFileFromPath(*file, fullPath);
  return file;
}

void FileControllerDarwin::FillFileFromPath(File& file, const std::string& path) {
  if (path.empty()) return;
  struct statx status {};
  // When statx fails, the File still gets defined values: no attributes, size 0, times at 1970 and
  // mode 0.
  const bool known = ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                             STATX_BASIC_STATS | STATX_BTIME, &status) == 0;
  FileAttributes attributes;
  if (known) {
    const std::wstring extended = ExtendedAttributesJson(path);
    if (!extended.empty()) attributes.Set(FileAttributeNames::kDarwinExtendedAttributes, extended);
    if (S_ISLNK(status.stx_mode)) {
      attributes.Set(FileAttributeNames::kPosixSymLink,
                     oxhelper::StringToWString(ReadLinkTarget(path).value_or(std::string())));
    } else if (S_ISDIR(status.stx_mode)) {
      attributes.Set(FileAttributeNames::kDirectory, L"");
    }
  }
  file.SetAttributes(attributes);
  // A directory keeps the size the File already had, which is 0 for a new one.
  if (!attributes.Contains(FileAttributeNames::kDirectory)) file.SetSize(known ? status.stx_size : 0);
  std::optional<std::timespec> created;
  std::optional<std::timespec> modified;
  if (known) {
    modified = ToTimespec(status.stx_mtime);
    // Not every file system records a birth time. The mask tells whether this one did; otherwise
    // the modification time stands in.
    created = (status.stx_mask & STATX_BTIME) ? ToTimespec(status.stx_btime) : *modified;
  }
  file.SetCreationTime(FileTimeFromDate(created));
  file.SetLastWriteTime(FileTimeFromDate(modified));
  file.SetLastAccessTime(FileTimeFromDate(modified));
  // Drops the file type bits and keeps the permissions with setuid, setgid and sticky: 0100644
  // becomes 0644.
  file.SetPermissions(FilePermissions(known ? status.stx_mode & 07777u : 0));
}

FileAttributeDictionary FileControllerDarwin::BuildFileAttributeDictionary(const std::shared_ptr<const File>& file) {
  FileAttributeDictionary dictionary;
  if (!file) return dictionary;
  const FileAttributes& attributes = file->GetAttributes();
  // Tested before the link, so an entry that carries both attributes counts as a directory.
  if (attributes.Contains(FileAttributeNames::kDirectory)) {
    dictionary.type = FileAttributeDictionary::Type::kDirectory;
  } else if (attributes.Contains(FileAttributeNames::kPosixSymLink)) {
    dictionary.type = FileAttributeDictionary::Type::kSymbolicLink;
  } else {
    dictionary.type = FileAttributeDictionary::Type::kRegular;
    dictionary.size = file->GetSize();
  }
  if (attributes.Contains(FileAttributeNames::kDarwinExtendedAttributes))
    ReadExtendedAttributes(attributes.Value(FileAttributeNames::kDarwinExtendedAttributes), dictionary);
  const std::uint32_t mode = file->GetPermissions().GetMode();
  // Special bits add one to the count together, not one each: 04755 adds one and leaves 0755 to
  // apply. A mode with none of the applied bits leaves the dictionary's mode at its default.
  if (mode & ~kAppliedModeBits) ++dictionary.notApplied;
  if (mode & kAppliedModeBits) dictionary.mode = mode & kAppliedModeBits;
  dictionary.creationSeconds = file->GetCreationTime().GetSeconds();
  dictionary.modificationSeconds = file->GetLastWriteTime().GetSeconds();
  if (dictionary.notApplied != 0 && oxhelper::GetLogLevel() <= 200)
    oxhelper::LogFormatted(
        boost::wformat(L"BuildFileAttributeDictionary: %1% attributes not applied") % dictionary.notApplied, 200);
  return dictionary;
}

std::shared_ptr<File> MakeFileEntry(const std::string& path, const std::wstring& specialDirectory, bool isRoot) {
  // The path serves as the name too, so these entries carry their full path, unlike those of a
  // directory listing.
  std::shared_ptr<File> file = FileController::GetFileInfo(path, path);
  if (!file) return nullptr;
  FileAttributes attributes = file->GetAttributes();
  // Set whatever the lookup found, so the entry counts as a directory even if the path is a link
  // or could not be read.
  attributes.Set(FileAttributeNames::kDirectory, isRoot ? FileAttributeNames::kDirectoryRoot : L"");
  if (!specialDirectory.empty()) attributes.Set(FileAttributeNames::kWindowsSpecialDir, specialDirectory);
  file->SetAttributes(attributes);
  return file;
}

}  // namespace oxdatatransceiver
