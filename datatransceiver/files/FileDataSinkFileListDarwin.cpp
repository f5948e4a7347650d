/*
 * Writes received entries to disk below the root. A create judges the path, makes a link, a
 * directory or a regular file, and for the last keeps a descriptor that Queue and SeekInternal
 * use. Failures of a create or write are remembered in flags until EndCurrentFile, which reads
 * them to decide whether a temporary file is renamed over the existing one or dropped. FinishFile
 * of the base class runs close, end and delete in that order, and the delete relies on paths the
 * earlier steps left behind. The descriptor, flags and paths share one mutex, and methods ending
 * in Locked expect it to be held.
 */
#include "datatransceiver/files/FileDataSinkFileListDarwin.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <utility>

#include <boost/format.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "platform/Sandbox.h"

namespace oxdatatransceiver {

namespace {

constexpr char kSinkCreateSignature[] =
    "virtual bool oxdatatransceiver::FileDataSinkFileListDarwin::CreateFileInternal(const bool)";
constexpr char kSinkQueueSignature[] =
    "virtual bool oxdatatransceiver::FileDataSinkFileListDarwin::Queue(const uint32_t, const "
    "oxdatatransceiver::ChunkSize, const ByteArrayPtr &)";
constexpr char kSinkSeekSignature[] =
    "virtual bool oxdatatransceiver::FileDataSinkFileListDarwin::SeekInternal(const oxdatatransceiver::DataSize &)";
constexpr char kSinkDeleteSignature[] = "virtual bool oxdatatransceiver::FileDataSinkFileListDarwin::DeleteFileInternal()";

// Callers release the sink's mutex first and pass a saved error number, since errno may change
// before the text is made.
void LogSinkFailure(const char* signature, int error) {
  OXLogging::sharedInstance()->logErrorWithFormat("%s: throws Exception: \n%s", signature, std::strerror(error));
}

// The process's umask, read once from /proc/self/status (reading it with
// umask() would change it for a moment under every other thread); when it
// cannot be read, 077, the strictest.
mode_t ProcessUmask() {
  // The static is initialized once, even with several threads arriving together; a later change of
  // the process's umask is not noticed.
  static const mode_t mask = [] {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (!status) return static_cast<mode_t>(077);
    char line[256];
    unsigned int value = 077;
    while (std::fgets(line, sizeof line, status)) {
      // The mask is printed in octal, hence %o. Lines that do not match leave value at 077.
      if (std::sscanf(line, "Umask: %o", &value) == 1) break;
    }
    std::fclose(status);
    return static_cast<mode_t>(value & 0777);
  }();
  return mask;
}

// The permission bits a partner's mode may give: cut by the process's umask
// and never writable by group or others.
mode_t ReceivedModeBits(std::uint32_t mode) { return static_cast<mode_t>(mode & 0777) & ~(ProcessUmask() | 022); }

// The permission bits (cut as the create's mode is, and never writable by
// group or others) and the "user." attributes of the record; failures change
// nothing else.
void ApplyReceivedAttributes(int fd, const FileAttributeDictionary& dictionary) {
  // fchmod ignores the umask, so the cut has to be made by hand: with a umask of 022 a received
  // 0777 becomes 0755, and with 077 it becomes 0700.
  if (dictionary.mode) (void)::fchmod(fd, ReceivedModeBits(*dictionary.mode));
  for (const auto& [name, value] : dictionary.extendedAttributes)
    (void)::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0);
}

// The name has 8 fixed characters and 16 hexadecimal digits, 24 in all, so it fits the buffer with
// its terminator. The lock guards the shared generator. A name may still be taken, which the
// caller detects with O_EXCL.
std::string TemporaryFileName() {
  static std::mutex mutex;
  static std::mt19937_64 random{std::random_device{}()};
  std::lock_guard lock(mutex);
  char name[32];
  std::snprintf(name, sizeof name, ".oxpart-%016llx", static_cast<unsigned long long>(random()));
  return name;
}

}  // namespace

FileDataSinkFileListDarwin::FileDataSinkFileListDarwin(std::shared_ptr<FileGroups> fileGroups, bool createOnSelect,
                                                       bool fileByFile, bool deleteIncomplete,
                                                       std::filesystem::path root)
    : FileDataSinkFileListBase(std::move(fileGroups), createOnSelect, fileByFile, deleteIncomplete,
                               std::move(root)) {}

FileDataSinkFileListDarwin::~FileDataSinkFileListDarwin() {
  // An entry that was not ended loses its temporary file here, so the file it was to replace stays
  // untouched. A file written in place remains, partial or not.
  std::lock_guard lock(mutex_);
  CloseLocked();
  RemoveTemporaryLocked();
}

std::filesystem::path FileDataSinkFileListDarwin::DefaultRoot() { return oxplatform::Sandbox::Root(); }

bool FileDataSinkFileListDarwin::Queue(std::uint32_t, ChunkSize size, const ByteArrayPtr& data) {
  int error = 0;
  {
    std::lock_guard lock(mutex_);
    // Directories and links leave no descriptor open, so an empty chunk for them succeeds unless
    // their create failed.
    if (fd_ < 0) return size == 0 && !createFailed_;
    if (size > 0 && (!data.second || size > data.first)) error = EINVAL;
    for (ChunkSize done = 0; error == 0 && done < size;) {
      // write may take fewer bytes than asked: if 4 of 10 are taken, the next round offers the
      // remaining 6. An interrupted call is repeated, and a result of 0 counts as EIO so that the
      // loop cannot spin.
      const ssize_t n = ::write(fd_, data.second.get() + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        error = n < 0 ? errno : EIO;
      else
        done += static_cast<ChunkSize>(n);
    }
    // The flag outlasts this call: later chunks may succeed, but EndCurrentFile still treats the
    // entry as incomplete.
    if (error != 0) writeFailed_ = true;
  }
  if (error == 0) return true;
  LogSinkFailure(kSinkQueueSignature, error);
  return false;
}

bool FileDataSinkFileListDarwin::CreateFileInternal(bool keepExisting) {
  {
    // A new create ends what the last one began.
    std::lock_guard lock(mutex_);
    CloseLocked();
    RemoveTemporaryLocked();
    replacedPath_.clear();
    // Failure is assumed from the start, so each early return below leaves the entry marked as
    // failed; only a successful create clears the flag. madePath_ is kept on purpose, because
    // CreateRegularFile needs it to recognize a file made for this entry before.
    createFailed_ = true;
    writeFailed_ = false;
  }
  const std::shared_ptr<File> file = GetCurrentFile();
  if (!file) return false;
  const FileAttributeDictionary dictionary = FileControllerDarwin::BuildFileAttributeDictionary(file);
  const std::string path = GetCurrentFilePath();
  if (path.empty()) {
    OXLogging::sharedInstance()->logErrorWithFormat("%s: %s", kSinkCreateSignature, "(null)");
    return false;
  }
  bool created = false;
  switch (dictionary.type) {
    // The link's target comes from an attribute of the File, not from queued bytes.
    case FileAttributeDictionary::Type::kSymbolicLink:
      created = CreateSymbolicLink(
          path, oxhelper::WStringToString(file->GetAttributes().Value(FileAttributeNames::kPosixSymLink)));
      break;
    case FileAttributeDictionary::Type::kDirectory:
      created = CreateDirectory(path, dictionary);
      break;
    default:
      created = CreateRegularFile(path, dictionary, keepExisting);
      break;
  }
  if (created) {
    std::lock_guard lock(mutex_);
    createFailed_ = false;
  }
  return created;
}

bool FileDataSinkFileListDarwin::CreateRegularFile(const std::string& path, const FileAttributeDictionary& dictionary,
                                                   bool keepExisting) {
  // Resolving comes first, so the checks and opens below work on the resolved path. The root
  // itself is refused as a file.
  const std::optional<std::filesystem::path> target = oxplatform::Sandbox::Resolve(path, GetRoot());
  if (!target || !oxplatform::Sandbox::ContainsStrictly(target->string(), GetRoot())) return Refuse(path);
  // O_NOFOLLOW makes the open fail if a link has taken the resolved path since, and O_NONBLOCK
  // keeps it from waiting on a pipe put there.
  constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  std::filesystem::path temporary;
  int fd = -1;
  struct stat status {};
  const bool exists = ::lstat(target->c_str(), &status) == 0;
  if (exists && !S_ISREG(status.st_mode)) return CreateFailed(S_ISDIR(status.st_mode) ? EISDIR : EEXIST);
  // The file this sink made for the entry, created again (the sender began
  // the entry anew): it was never the user's, and is written anew in place.
  bool ours = false;
  if (exists && !keepExisting) {
    std::lock_guard lock(mutex_);
    // Path, device and inode must all match. A different file now standing under the same name is
    // therefore handled as an existing one and goes through a temporary.
    ours = madePath_ == *target && madeDevice_ == status.st_dev && madeInode_ == status.st_ino;
  }
  bool made = false;
  if (keepExisting || ours) {
    // There is no O_CREAT here: continuing a file that does not exist fails the create instead of
    // starting an empty one.
    fd = ::open(target->c_str(), kFlags);
  } else if (exists) {
    // Another name is tried only when the last was taken; other errors, such as a missing
    // permission, end the loop at once.
    for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
      // The temporary lies in the target's own directory because rename cannot move a file across
      // file systems.
      temporary = target->parent_path() / TemporaryFileName();
      fd = ::open(temporary.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
      if (fd < 0 && errno != EEXIST) break;
    }
  } else {
    // O_EXCL makes the open fail if something appeared at the path after the lstat, so made can
    // only describe a file created by this call.
    fd = ::open(target->c_str(), kFlags | O_CREAT | O_EXCL, 0644);
    made = true;
  }
  if (fd < 0) return CreateFailed(errno);
  struct stat opened {};
  // What was opened is judged through the descriptor, as the path may have changed since the
  // lstat.
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    const int error = S_ISDIR(opened.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    if (!temporary.empty()) ::unlink(temporary.c_str());
    return CreateFailed(error);
  }
  // Emptied only once it is known to be the file made before (another one
  // put in its place since is left as it is), and only when it holds bytes:
  // the file system writes a file emptied by a truncation out in whole when
  // it is closed.
  if (ours) {
    int error = 0;
    if (opened.st_dev != status.st_dev || opened.st_ino != status.st_ino)
      error = EEXIST;
    else if (opened.st_size != 0 && ::ftruncate(fd, 0) != 0)
      error = errno;
    if (error != 0) {
      ::close(fd);
      return CreateFailed(error);
    }
  }
  // A failed update of the attributes alone does not fail the create.
  ApplyReceivedAttributes(fd, dictionary);
  ::lseek(fd, 0, SEEK_END);
  // The members are set only after the steps that can fail, so a failed create leaves no
  // descriptor behind. The offset is at the end by now: a continued file of 100 bytes gets its
  // next byte at offset 100, a new one at 0.
  std::lock_guard lock(mutex_);
  fd_ = fd;
  temporaryPath_ = temporary;
  // A filled replacedPath_ tells DeleteFileInternal that an existing file stands at the entry's
  // path and must not be removed.
  if (!temporary.empty()) replacedPath_ = *target;
  if (made || ours) {
    madePath_ = *target;
    madeDevice_ = opened.st_dev;
    madeInode_ = opened.st_ino;
  } else {
    // A file that is replaced or continued existed before, so a repeated create must not empty it
    // in place.
    madePath_.clear();
  }
  return true;
}

bool FileDataSinkFileListDarwin::CreateSymbolicLink(const std::string& path, const std::string& target) {
  const std::optional<std::filesystem::path> entry = oxplatform::Sandbox::ResolveEntry(path, GetRoot());
  if (!entry || !oxplatform::Sandbox::ContainsLinkTarget(path, target, GetRoot())) return Refuse(path);
  // symlink does not overwrite: an entry already at the path gives EEXIST and fails the create.
  // The target need not exist yet.
  if (::symlink(target.c_str(), entry->c_str()) != 0) return CreateFailed(errno);
  return true;
}

bool FileDataSinkFileListDarwin::CreateDirectory(const std::string& path, const FileAttributeDictionary& dictionary) {
  const std::optional<std::filesystem::path> entry = oxplatform::Sandbox::ResolveEntry(path, GetRoot());
  if (!entry) return Refuse(path);
  // The requested mode is 0755, which mkdir cuts further by the umask. A directory that already
  // exists fails the create with EEXIST.
  if (::mkdir(entry->c_str(), 0777 & ~022) != 0) return CreateFailed(errno);
  // The descriptor serves only to set mode and attributes. If the open fails, the directory still
  // counts as created, without them.
  const int fd = ::open(entry->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    ApplyReceivedAttributes(fd, dictionary);
    ::close(fd);
  }
  return true;
}

bool FileDataSinkFileListDarwin::Refuse(const std::string& path) {
  // The level is tested first so that the conversions and formatting are skipped when the message
  // would not be logged.
  if (oxhelper::GetLogLevel() <= 300)
    oxhelper::LogFormatted(
        boost::wformat(L"FileDataSinkFileListDarwin::CreateFileInternal: %1% is no path inside %2%, refused") %
            oxhelper::StringToWString(path) % oxhelper::StringToWString(GetRoot().string()),
        300);
  return false;
}

// The error comes as a value because callers may run close or unlink before reporting, and those
// can overwrite errno.
bool FileDataSinkFileListDarwin::CreateFailed(int error) {
  OXLogging::sharedInstance()->logErrorWithFormat("%s: %s", kSinkCreateSignature, std::strerror(error));
  return false;
}

bool FileDataSinkFileListDarwin::CloseInternal(bool) {
  std::lock_guard lock(mutex_);
  CloseLocked();
  return true;
}

void FileDataSinkFileListDarwin::CloseLocked() {
  // The caller holds the mutex. Resetting fd_ makes a second close do nothing, instead of closing
  // a number the process may have reused.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void FileDataSinkFileListDarwin::RemoveTemporaryLocked() {
  // The caller holds the mutex. replacedPath_ is left alone here, since DeleteFileInternal still
  // needs it after the temporary is gone.
  if (!temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
  temporaryPath_.clear();
}

bool FileDataSinkFileListDarwin::EndCurrentFile(bool complete) {
  int renameError = 0;
  std::filesystem::path replaced;
  {
    std::lock_guard lock(mutex_);
    // The caller's verdict counts only if neither the create nor a write failed. Both flags are
    // then reset, so an entry's failure is consumed once.
    complete = complete && !createFailed_ && !writeFailed_;
    createFailed_ = false;
    writeFailed_ = false;
    // Once ended, a file made here is the user's like any other.
    madePath_.clear();
    // Without a temporary the entry was written in place or is no regular file, so there is
    // nothing to rename or remove.
    if (temporaryPath_.empty()) return complete;
    // rename swaps the file in one step: the path shows either the old content or the new, not a
    // mixture. If it fails, the old file stays and the entry becomes incomplete.
    if (complete && ::rename(temporaryPath_.c_str(), replacedPath_.c_str()) != 0) {
      renameError = errno;
      replaced = replacedPath_;
      complete = false;
    }
    // After a successful rename the temporary name no longer exists, so it is only forgotten;
    // otherwise the file is unlinked.
    if (complete)
      temporaryPath_.clear();
    else
      RemoveTemporaryLocked();
  }
  if (renameError != 0 && oxhelper::GetLogLevel() <= 300)
    oxhelper::LogFormatted(boost::wformat(L"FileDataSinkFileListDarwin::FinishFile: cannot replace %1%: %2%") %
                               oxhelper::StringToWString(replaced.string()) %
                               oxhelper::StringToWString(std::strerror(renameError)),
                           300);
  return complete;
}

bool FileDataSinkFileListDarwin::DeleteFileInternal() {
  if (!CloseInternal(false)) return false;
  {
    std::lock_guard lock(mutex_);
    // With the path forgotten, a later create does not take whatever stands there for this sink's
    // own file.
    madePath_.clear();
    // What replaced an existing file was only ever the temporary one: the
    // user's file stays.
    if (!replacedPath_.empty()) {
      // After a failed FinishFile the temporary is usually gone already, and this call then does
      // nothing; returning here is what spares the existing file.
      RemoveTemporaryLocked();
      return true;
    }
  }
  const std::optional<std::filesystem::path> entry =
      oxplatform::Sandbox::ResolveEntry(GetCurrentFilePath(), GetRoot());
  bool removed = false;
  if (entry) {
    removed = ::unlink(entry->c_str()) == 0;
    // unlink refuses a directory with EISDIR or EPERM, depending on the system. rmdir then removes
    // it only if it is empty, so files already received inside are kept.
    if (!removed && (errno == EISDIR || errno == EPERM)) removed = ::rmdir(entry->c_str()) == 0;
  }
  if (!removed)
    OXLogging::sharedInstance()->logErrorWithFormat("%s: unable to delete file in abort operation", kSinkDeleteSignature);
  return true;
}

bool FileDataSinkFileListDarwin::SeekInternal(const DataSize& offset) {
  int error = 0;
  {
    std::lock_guard lock(mutex_);
    // Directories and links have no descriptor, and a seek on them counts as done.
    if (fd_ < 0) return true;
    // A position beyond the end is accepted; the file grows only when bytes are written there, and
    // the gap reads as zeros.
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) error = errno;
  }
  if (error == 0) return true;
  LogSinkFailure(kSinkSeekSignature, error);
  return false;
}

bool FileDataSinkFileListDarwin::IsOpenInternal() {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

DataSize FileDataSinkFileListDarwin::GetPositionInternal() {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return 0;
  // Moving by 0 from the current position reports the offset without changing it. A result of 0
  // can therefore mean the start, no open file or a failed query.
  const off_t position = ::lseek(fd_, 0, SEEK_CUR);
  return position < 0 ? 0 : static_cast<DataSize>(position);
}

}  // namespace oxdatatransceiver
