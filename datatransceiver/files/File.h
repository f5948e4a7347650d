#pragma once
// One file, directory or link of a file transfer with its metadata, and the
// small value types it is made of: its times, its permissions and its
// attributes (with their names).
#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "datatransceiver/files/DataSize.h"

namespace oxdatatransceiver {

// An instant as seconds since 1970-01-01 00:00:00 UTC (64-bit: dates after
// 2038 and before 1901 stay true) and nanoseconds, with its text
// "YYYY-MM-DDTHH:MM:SS,NNNNNNNNN" made when it is built from the numbers.
// The default FileTime is 0 and 0 with an empty text.
class FileTime {
 public:
  FileTime() = default;
  FileTime(std::int64_t seconds, std::int32_t nanoseconds);

  // Reads the extended text above and the basic one ("YYYYMMDDTHHMMSS,N..."),
  // the fraction optional (up to nine digits). An empty or malformed text
  // gives 0 seconds and 0 nanoseconds.
  static FileTime FromText(const std::wstring& text);

  std::int64_t GetSeconds() const { return seconds_; }
  std::int32_t GetNanoseconds() const { return nanoseconds_; }
  const std::wstring& GetText() const { return text_; }

  friend bool operator==(const FileTime& a, const FileTime& b) {
    return a.seconds_ == b.seconds_ && a.nanoseconds_ == b.nanoseconds_ && a.text_ == b.text_;
  }

 private:
  std::int64_t seconds_ = 0;
  std::int32_t nanoseconds_ = 0;
  std::wstring text_;
};

// A platform date as the file system reports it (seconds and nanoseconds
// since 1970) to a FileTime: the seconds cut toward zero, 0 nanoseconds. No
// date gives 0 seconds.
FileTime FileTimeFromDate(const std::optional<std::timespec>& date);

// One permission entry beyond the mode word: a right's name and its value.
struct FilePermissionEntry {
  std::wstring right;
  std::int32_t value = 0;

  friend bool operator==(const FilePermissionEntry& a, const FilePermissionEntry& b) {
    return a.right == b.right && a.value == b.value;
  }
};

// The POSIX mode word and, per principal, the entries that are no mode bit.
class FilePermissions {
 public:
  using Entries = std::map<std::wstring, std::vector<FilePermissionEntry>>;

  FilePermissions() = default;
  explicit FilePermissions(std::uint32_t mode) : mode_(mode) {}

  // "Owner", "Group" and "World" with the rights "r", "w" and "x" set (value
  // 1) or clear (value 0) their mode bit, and any other value of theirs
  // changes nothing; every other principal or right is appended to the
  // principal's list.
  void AddEntry(const std::wstring& principal, const FilePermissionEntry& entry);
  // Every entry of every principal of the other set, in its order.
  void AddEntries(const FilePermissions& other);

  std::uint32_t GetMode() const { return mode_; }
  void SetMode(std::uint32_t mode) { mode_ = mode; }
  const Entries& GetEntries() const { return entries_; }

 private:
  std::uint32_t mode_ = 0;
  Entries entries_;
};

// The attribute names (a flag-like attribute has an empty value).
namespace FileAttributeNames {
inline constexpr wchar_t kWindowsArchive[] = L"Windows:Archive";
inline constexpr wchar_t kWindowsHidden[] = L"Windows:Hidden";
inline constexpr wchar_t kWindowsReadOnly[] = L"Windows:ReadOnly";
inline constexpr wchar_t kWindowsSystemFile[] = L"Windows:SystemFile";
inline constexpr wchar_t kWindowsSpecialDir[] = L"Windows:SpecialDir";
inline constexpr wchar_t kWindowsSpecialDirDocuments[] = L"Windows:SpecialDir:Documents";
inline constexpr wchar_t kWindowsSpecialDirDesktop[] = L"Windows:SpecialDir:Desktop";
inline constexpr wchar_t kWindowsSpecialDirNetwork[] = L"Windows:SpecialDir:Network";
inline constexpr wchar_t kWindowsSpecialDirHome[] = L"Windows:SpecialDir:Home";
inline constexpr wchar_t kWindowsSpecialDirInbox[] = L"Windows:SpecialDir:Inbox";
inline constexpr wchar_t kWindowsDrive[] = L"Windows:Drive";
inline constexpr wchar_t kWindowsDriveNoRootDir[] = L"Windows:Drive:NoRootDir";
inline constexpr wchar_t kWindowsDriveRemovable[] = L"Windows:Drive:Removable";
inline constexpr wchar_t kWindowsDriveFixed[] = L"Windows:Drive:Fixed";
inline constexpr wchar_t kWindowsDriveFloppy[] = L"Windows:Drive:Floppy";
inline constexpr wchar_t kWindowsDriveRemote[] = L"Windows:Drive:Remote";
inline constexpr wchar_t kWindowsDriveCdRom[] = L"Windows:Drive:CDROM";
inline constexpr wchar_t kWindowsDriveRamDisk[] = L"Windows:Drive:RAMDisk";
inline constexpr wchar_t kWindowsDriveUnknown[] = L"Windows:Drive:Unknown";
inline constexpr wchar_t kPosixPipe[] = L"Posix:Pipe";
inline constexpr wchar_t kPosixSocket[] = L"Posix:Socket";
inline constexpr wchar_t kPosixDevice[] = L"Posix:Device";
inline constexpr wchar_t kPosixKernel[] = L"Posix:Kernel";
// The link's target path.
inline constexpr wchar_t kPosixSymLink[] = L"Posix:SymLink";
// Decimal texts.
inline constexpr wchar_t kDarwinHfsCreatorCode[] = L"Darwin:HFSCreatorCode";
inline constexpr wchar_t kDarwinHfsTypeCode[] = L"Darwin:HFSTypeCode";
// A JSON object: attribute name to the attribute's bytes in Base64.
inline constexpr wchar_t kDarwinExtendedAttributes[] = L"Darwin:ExtendedAttributes";
inline constexpr wchar_t kDarwinExtensionHidden[] = L"Darwin:ExtensionHidden";
// Empty, or kDirectoryRoot for a root entry.
inline constexpr wchar_t kDirectory[] = L"Directory";
inline constexpr wchar_t kDirectoryRoot[] = L"Directory:Root";
inline constexpr wchar_t kContentType[] = L"ContentType";
}  // namespace FileAttributeNames

// Attribute name to value.
class FileAttributes {
 public:
  using Map = std::unordered_map<std::wstring, std::wstring>;

  bool Contains(const std::wstring& name) const { return map_.count(name) != 0; }
  // The empty text when absent.
  std::wstring Value(const std::wstring& name) const;
  void Set(const std::wstring& name, const std::wstring& value) { map_[name] = value; }
  bool Empty() const { return map_.empty(); }
  std::size_t Size() const { return map_.size(); }
  const Map& GetMap() const { return map_; }

  friend bool operator==(const FileAttributes& a, const FileAttributes& b) { return a.map_ == b.map_; }

 private:
  Map map_;
};

// One entry: a directory when it has the attribute "Directory", a link when
// it has "Posix:SymLink", else a regular file. Its fields carry no lock: a
// File is complete before it is shared, and afterwards only its transferred
// size changes.
class File {
 public:
  using TransferredSizeChanged = boost::signals2::signal<void()>;

  File() = default;
  // The path unchanged.
  explicit File(std::string path) : path_(std::move(path)) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Copies path, size, transferred size (raising its signal), attributes,
  // permissions and the three times; not the alternate name. Attributes and
  // permissions stay as they are when `other` is this File.
  void Assign(const File& other);

  const std::string& GetPath() const { return path_; }
  void SetPath(const std::string& path) { path_ = path; }
  DataSize GetSize() const { return size_; }
  void SetSize(DataSize size) { size_ = size; }
  DataSize GetTransferredSize() const { return transferredSize_.load(); }
  // Raises the transferred-size-changed signal.
  void SetTransferredSize(DataSize size);
  const FileAttributes& GetAttributes() const { return attributes_; }
  void SetAttributes(const FileAttributes& attributes) { attributes_ = attributes; }
  const FilePermissions& GetPermissions() const { return permissions_; }
  void SetPermissions(const FilePermissions& permissions) { permissions_ = permissions; }
  const std::wstring& GetAlternateName() const { return alternateName_; }
  void SetAlternateName(const std::wstring& name) { alternateName_ = name; }
  const FileTime& GetCreationTime() const { return times_[0]; }
  void SetCreationTime(const FileTime& time) { times_[0] = time; }
  const FileTime& GetLastWriteTime() const { return times_[1]; }
  void SetLastWriteTime(const FileTime& time) { times_[1] = time; }
  const FileTime& GetLastAccessTime() const { return times_[2]; }
  void SetLastAccessTime(const FileTime& time) { times_[2] = time; }

  bool IsDirectory() const { return attributes_.Contains(FileAttributeNames::kDirectory); }
  bool IsSymbolicLink() const { return attributes_.Contains(FileAttributeNames::kPosixSymLink); }

  // Connecting an observer changes nothing of the File: a const File takes one.
  boost::signals2::connection ConnectTransferredSizeChanged(const TransferredSizeChanged::slot_type& slot) const;

 private:
  std::string path_;
  DataSize size_ = 0;
  std::atomic<DataSize> transferredSize_{0};
  FileAttributes attributes_;
  FilePermissions permissions_;
  std::wstring alternateName_;
  std::array<FileTime, 3> times_;
  mutable TransferredSizeChanged transferredSizeChanged_;
};

// A new File whose path is the text.
std::shared_ptr<File> MakeFile(const std::string& path);

}  // namespace oxdatatransceiver
