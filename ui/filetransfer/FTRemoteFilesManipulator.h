#pragma once
// The partner-side file operations: turns the lists' requests into messages
// to the operations object of the running session. One per session, shared
// by every list of it (the device's lists download through it too).
//
// Listing: the folder's path, one trailing "/" dropped from a path of three
// or more characters; the partner's root is the empty path.
//
// Transfers name a source and a target folder once, then a batch of paths:
// items are sent in batches of adjacent items of one folder, in order
// (items of one folder that are not adjacent go out in separate batches).
// A download into a device folder, an upload into a partner folder; a
// target that is neither (the photo library, the partner's root list) only
// calls the invalid-target block. The started block runs once the requests
// are sent. Photos are first copied into the hidden folder, each in a
// main-queue turn of its own, and the copies made are uploaded as device
// files once every photo of the request has answered; a photo that is gone
// or whose copy failed is left out with "FTRemoteFilesManipulator: photo %1%
// was not copied" (300). The copies stay.
//
// Create, remove and rename carry a name only and act in the partner's
// current folder, the one last listed: before each, the manipulator lists
// the entry's folder again when that is not the path it last asked for, so
// a list the user went back to acts on its own folder. A new folder's name
// of more than 255 characters sends nothing. The partner's answer is not
// known here: the error blocks are never called. Main thread.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/filetransfer/FTElement.h"
#include "ui/filetransfer/FTFileManipulator.h"
#include "ui/filetransfer/FTOperations.h"
#include "ui/filetransfer/FTURL.h"

namespace oxgui {

class FTRemoteFilesManipulator : public FTFileManipulator,
                                 public std::enable_shared_from_this<FTRemoteFilesManipulator> {
 public:
  using Block = std::function<void()>;

  // The longest folder name sent (in the platform's string length).
  static constexpr std::size_t kMaxFolderNameLength = 255;

  explicit FTRemoteFilesManipulator(std::shared_ptr<FTOperations> fileTransferOperations);

  const std::shared_ptr<FTOperations>& fileTransferOperations() const { return m_fileTransferOperations; }
  // The path of the last listing request; none before the first.
  const std::optional<std::string>& lastRequestedPath() const { return m_lastRequestedPath; }

  void requestDirectoryContent(const FTURL& url);
  // Either block may be empty.
  void transferFiles(const std::vector<FTURL>& items, const std::shared_ptr<FTElement>& targetDir,
                     const Block& transferStartedBlock, const Block& invalidTargetBlock);
  // Partner paths into a device folder.
  void downloadFiles(const std::vector<FTURL>& items, const FTElement& targetDir);
  // Device files and photos into a partner folder; the photos after the
  // files, once copied.
  void uploadFiles(const std::vector<FTURL>& items, const std::shared_ptr<FTElement>& targetDir);
  void uploadAssets(const std::vector<FTURL>& photos, const std::shared_ptr<FTElement>& targetDir);

  void requestNewDirectory(const FTURL& url, const FTErrorBlock& errorBlock) override;
  void requestRemoveItem(const FTURL& url, const FTErrorBlock& errorBlock) override;
  void requestRenameItem(const FTURL& url, const std::string& newFileName, const FTErrorBlock& errorBlock) override;

  // The path without its last component (trailing "/" left aside): "/a/b"
  // "/a", "/a" "/", "a" "" (the partner's root), "/" "/".
  static std::string parentPath(const std::string& path);

 private:
  struct PhotoBatch;

  void requestDirWithPath(const std::string& path);
  // Lists the entry's folder first when it is not the one last asked for.
  void selectFolderOf(const FTURL& entry);
  void answerPhoto(const std::shared_ptr<PhotoBatch>& batch, const FTURL& photo);

  std::shared_ptr<FTOperations> m_fileTransferOperations;
  std::optional<std::string> m_lastRequestedPath;
};

}  // namespace oxgui
