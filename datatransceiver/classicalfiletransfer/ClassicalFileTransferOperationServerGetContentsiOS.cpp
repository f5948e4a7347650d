/*
 * Lists one directory of the device for the listing operation: the partner's path becomes a path
 * below the root, is resolved against the root, and is read into a group. The group is set only on
 * success, so a failed try leaves the caller's pointer as it was.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationServerGetContentsiOS.h"

#include <optional>
#include <vector>

#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileController.h"
#include "datatransceiver/files/FileGroup.h"

namespace oxdatatransceiver {

bool ClassicalFileTransferOperationServerGetContentsiOS::ListDirectory(const ClassicalFileTransferPathResolver& root,
                                                                      const std::string& path,
                                                                      std::shared_ptr<FileGroup>& group,
                                                                      std::int32_t& errorType) {
  // The empty path is handled apart because substr(1) throws on an empty string; "/" gives
  // Join(""), and "/a/b" gives Join("a/b").
  const std::string directory = path.empty() ? root.GetRootText() : root.Join(path.substr(1));
  const std::optional<std::string> resolved = root.Resolve(directory);
  if (!resolved) {
    ClassicalFileTransferPathResolver::LogRefused();
    errorType = ClassicalFileTransferErrorType::ListingFailed;
    return false;
  }
  std::vector<std::shared_ptr<File>> entries;
  int error = 0;
  if (!GetContentsOfDirectory(*resolved, entries, error)) {
    errorType = error;
    return false;
  }
  group = std::make_shared<FileGroup>(path.empty() ? std::string("/") : path, entries);
  return true;
}

}  // namespace oxdatatransceiver
