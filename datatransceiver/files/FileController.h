#pragma once
// The process-wide entry point that turns file-system entries into Files:
// the description of one path, the roots a partner may browse, the listing
// of one directory, and a file's modification time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroup.h"

namespace oxdatatransceiver {

class FileController {
 public:
  virtual ~FileController() = default;

  // "/" marked "Directory:Root"; with bit 0 of the flags also the
  // application's home marked as the documents folder. A group without base.
  virtual std::shared_ptr<FileGroup> GetRootEntries(std::uint32_t flags) = 0;
  // The File that describes the entry at the full path (links not followed),
  // named `name` in Unicode NFC.
  virtual std::shared_ptr<File> GetFileInfoFor(const std::string& fullPath, const std::string& name) = 0;

  // The one instance, made on first use (thread-safe).
  static std::shared_ptr<FileController> GetInstance();
  static std::shared_ptr<File> GetFileInfo(const std::string& fullPath, const std::string& name);
  // Sets the file's last-write time (following links); a failure is logged
  // ("FileController::SetFileModificationTime exception: ...", 300), not
  // passed on.
  static void SetFileModificationTime(const std::string& path, std::int64_t seconds);
};

// Appends a File per entry of the directory, in the order the file system
// gives them. Not a directory: error 3 and false. A failure while listing
// logs "GetContentsOfDirectory <error>" (300) and gives false, the entries
// appended so far staying.
bool GetContentsOfDirectory(const std::string& path, std::vector<std::shared_ptr<File>>& list, int& error);

}  // namespace oxdatatransceiver
