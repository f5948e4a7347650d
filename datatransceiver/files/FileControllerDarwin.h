#pragma once
// The file controller of this platform: each entry's own status (links not
// followed), its link target and its extended attributes of the "user."
// namespace. Creator codes and the extension-hidden flag have no equivalent
// here: they are never read, and a received File keeps them as it came.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "datatransceiver/files/DataSize.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileController.h"
#include "datatransceiver/files/FileGroup.h"

namespace oxdatatransceiver {

// What of a received File's description a sink applies to the entry it
// creates. Only the permission bits 0777 and attributes of the "user."
// namespace: a partner's set-user-ID bit or a "security." attribute would
// give the file powers the user never granted.
struct FileAttributeDictionary {
  enum class Type { kNone, kRegular, kDirectory, kSymbolicLink };

  Type type = Type::kNone;  // kNone: no File
  DataSize size = 0;        // of a regular file
  // The permission bits, when the File carries any.
  std::optional<std::uint32_t> mode;
  std::int64_t creationSeconds = 0;
  std::int64_t modificationSeconds = 0;
  // Name (beginning with "user.") and bytes.
  std::vector<std::pair<std::string, std::string>> extendedAttributes;
  // Mode bits and attributes of the File left out (counted, logged).
  std::uint32_t notApplied = 0;
};

class FileControllerDarwin : public FileController {
 public:
  std::shared_ptr<FileGroup> GetRootEntries(std::uint32_t flags) override;
  std::shared_ptr<File> GetFileInfoFor(const std::string& fullPath, const std::string& name) override;

  // Type, size, times, permissions and attributes of the entry at the path.
  // A path whose status cannot be read gives no attributes, size 0, mode 0
  // and times of 0 seconds; an empty path leaves the File as it is.
  static void FillFileFromPath(File& file, const std::string& path);
  // The inverse, for a sink; logs "BuildFileAttributeDictionary: %1%
  // attributes not applied" (200) when it leaves something out.
  static FileAttributeDictionary BuildFileAttributeDictionary(const std::shared_ptr<const File>& file);
};

// The File of the path (described under its own path) with "Directory" =
// "Directory:Root" when isRoot, else empty, and "Windows:SpecialDir" = the
// value when one is given; empty when the controller gives none.
std::shared_ptr<File> MakeFileEntry(const std::string& path, const std::wstring& specialDirectory, bool isRoot);

}  // namespace oxdatatransceiver
