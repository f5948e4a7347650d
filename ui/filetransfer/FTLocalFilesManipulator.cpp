/*
 * Carries out list changes with direct file-system calls and passes a failure to the caller's
 * block; success is silent. A new folder is admitted by a check of its path text, while a rename
 * checks the new name and goes through MoveItemWithoutReplacing, which steps down from an atomic
 * rename to look-then-rename and, between file systems, to copy and delete.
 */
#include "ui/filetransfer/FTLocalFilesManipulator.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "ui/filetransfer/FTPathHelper.h"

namespace oxgui {

namespace {

// Call it straight after the failed call, before another call can overwrite errno.
std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

// lstat does not follow links, so a link whose target is gone still counts as an item and can be
// removed or renamed.
bool Exists(const std::string& path) {
  struct stat entry {};
  return ::lstat(path.c_str(), &entry) == 0;
}

void Report(const FTErrorBlock& errorBlock, std::error_code code) {
  if (errorBlock) errorBlock(FTError::withCode(code));
}

// The path lies below the documents folder and each of its components there
// is a name (not empty, "." or "..").
bool IsInsideDocuments(const std::string& path) {
  // The added slash keeps out siblings: with documents at "/a/Documents", the path
  // "/a/Documents2/x" fails the comparison, and the folder itself is too short.
  const std::string documents = FTPathHelper::getAppDocumentDir().path() + "/";
  if (path.size() <= documents.size() || path.compare(0, documents.size(), documents) != 0) return false;
  std::string_view rest(path);
  rest.remove_prefix(documents.size());
  // For "x/../y" the parts are "x", then "..", which refuses the path. "x/" leaves an empty last
  // part and is refused too; "x/y" passes.
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace

std::error_code MoveItemWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  std::error_code error = LastError();
  if (error == std::errc::invalid_argument || error == std::errc::function_not_supported) {
    // A file system without the flag: look first, then rename.
    if (Exists(to)) return std::make_error_code(std::errc::file_exists);
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    error = LastError();
  }
  if (error != std::errc::cross_device_link) return error;
  if (Exists(to)) return std::make_error_code(std::errc::file_exists);
  namespace fs = std::filesystem;
  // Links are copied as links, not as the items they point to. If the copy fails, the partial
  // result is removed and the copy's own error is returned, with the source untouched.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) {
    std::error_code ignored;
    fs::remove_all(to, ignored);
    return error;
  }
  // The source goes after the whole copy stands, so a failed copy loses nothing.
  fs::remove_all(from, error);
  return error;
}

bool FTLocalFilesManipulator::isValidName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

void FTLocalFilesManipulator::requestNewDirectory(const FTURL& url, const FTErrorBlock& errorBlock) {
  if (!IsInsideDocuments(url.path())) {
    Report(errorBlock, std::make_error_code(std::errc::invalid_argument));
    return;
  }
  if (::mkdir(url.path().c_str(), 0777) != 0) Report(errorBlock, LastError());
}

void FTLocalFilesManipulator::requestRemoveItem(const FTURL& url, const FTErrorBlock& errorBlock) {
  if (!Exists(url.path())) return;
  std::error_code error;
  std::filesystem::remove_all(url.path(), error);
  if (error) Report(errorBlock, error);
}

void FTLocalFilesManipulator::requestRenameItem(const FTURL& url, const std::string& newFileName,
                                                const FTErrorBlock& errorBlock) {
  const std::string& path = url.path();
  if (!Exists(path)) return;
  if (!isValidName(newFileName)) {
    Report(errorBlock, std::make_error_code(std::errc::invalid_argument));
    return;
  }
  const std::size_t slash = path.rfind('/');
  // The slash stays in the parent: "/a/b.txt" renamed to "c.txt" gives "/a/" + "c.txt".
  const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::error_code error = MoveItemWithoutReplacing(path, parent + newFileName);
  if (error) Report(errorBlock, error);
}

}  // namespace oxgui
