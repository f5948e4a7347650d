/*
 * Gives access to one shared controller and offers path-level helpers on top of it. A directory
 * listing sends each entry through the static lookup, which forwards to the shared instance, and
 * collects the Files it returns. File-system failures are logged here and end in a return value or
 * in nothing, not in an exception.
 */
#include "datatransceiver/files/FileController.h"

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "datatransceiver/files/FileControllerDarwin.h"
#include "datatransceiver/files/FileHelpers.h"

namespace oxdatatransceiver {

std::shared_ptr<FileController> FileController::GetInstance() {
  static std::mutex mutex;
  static std::shared_ptr<FileController> instance;
  // The lock covers both the test and the creation, so two first callers cannot make two
  // instances.
  std::lock_guard lock(mutex);
  if (!instance) instance = std::make_shared<FileControllerDarwin>();
  return instance;
}

std::shared_ptr<File> FileController::GetFileInfo(const std::string& fullPath, const std::string& name) {
  const std::shared_ptr<FileController> controller = GetInstance();
  return controller ? controller->GetFileInfoFor(fullPath, name) : nullptr;
}

void FileController::SetFileModificationTime(const std::string& path, std::int64_t seconds) {
  // utimensat rather than the file-system library: its clock covers a
  // narrower range of dates than 64-bit seconds.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  // The access time is the first element and stays untouched through UTIME_OMIT.
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0) return;
  // Saves errno before the logging calls can change it.
  const std::error_code error(errno, std::generic_category());
  if (oxhelper::GetLogLevel() <= 300)
    oxhelper::LogException(L"FileController::SetFileModificationTime",
                           std::filesystem::filesystem_error("last_write_time", path, error));
}

bool GetContentsOfDirectory(const std::string& path, std::vector<std::shared_ptr<File>>& list, int& error) {
  if (IsDirectory(path) != 1) {
    // The only place that writes the error code; a failure during the listing leaves it as the
    // caller set it.
    error = 3;
    return false;
  }
  std::error_code failure;
  std::filesystem::directory_iterator entry(path, failure);
  // The error-code overloads keep the iteration from throwing, so the failure is tested before
  // each entry is used.
  for (; !failure && entry != std::filesystem::directory_iterator(); entry.increment(failure)) {
    const std::filesystem::path& entryPath = entry->path();
    if (std::shared_ptr<File> file = FileController::GetFileInfo(entryPath.string(), entryPath.filename().string()))
      list.push_back(std::move(file));
  }
  if (!failure) return true;
  if (oxhelper::GetLogLevel() <= 300)
    oxhelper::LogText(L"GetContentsOfDirectory " + oxhelper::StringToWString(failure.message()), 300);
  return false;
}

}  // namespace oxdatatransceiver
