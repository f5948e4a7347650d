#pragma once
// What the file-transfer screens send to a running file-transfer session and
// what they expect back. The operations object carries the messages below to
// the partner (how is its own concern); answers come back as the two
// notifications on the default notification centre, and as calls on the
// session handler's progress dialog handler. Everything on the main thread,
// the notifications included.
//
// "FTRecFolderV2" carries under "FTRecFolderKeyV2" a shared-pointer box
// holding the listing of one partner folder; "FTReceivedNewFolderNotification"
// carries under "FTReceivedNewFolderNotificationKey" the full partner path of
// a folder just made (a string; "\" separators allowed).
#include <string>
#include <vector>

namespace oxgui {

inline constexpr char kFTRecFolderNotification[] = "FTRecFolderV2";
inline constexpr char kFTRecFolderKey[] = "FTRecFolderKeyV2";
inline constexpr char kFTReceivedNewFolderNotification[] = "FTReceivedNewFolderNotification";
inline constexpr char kFTReceivedNewFolderNotificationKey[] = "FTReceivedNewFolderNotificationKey";

class FTOperations {
 public:
  virtual ~FTOperations() = default;

  // Lists the partner folder (the empty path: the root) and makes it the
  // folder of the name-based requests below; the listing arrives as
  // "FTRecFolderV2". The flag is always false.
  virtual void requestDirWithPath(const std::string& path, bool isInitialRequest) = 0;
  // A folder of that name (at most 255 characters) in the current partner
  // folder, reported as "FTReceivedNewFolderNotification".
  virtual void remoteCreateDirWithName(const std::string& name) = 0;
  virtual void remoteDelete(const std::string& name) = 0;
  virtual void remoteRenameFrom(const std::string& oldName, const std::string& newName) = 0;
  // The device folder of the next download (target) or upload (source).
  virtual void setLocalPath(const std::string& path) = 0;
  // The partner folder of the next upload (target) or download (source).
  virtual void setRemotePath(const std::string& path) = 0;
  // Partner paths, all in the folder last set with setRemotePath, into the
  // device folder last set with setLocalPath.
  virtual void downloadFiles(const std::vector<std::string>& paths) = 0;
  // Device paths, all in the folder last set with setLocalPath, into the
  // partner folder last set with setRemotePath.
  virtual void uploadFiles(const std::vector<std::string>& paths) = 0;
  // Stops the running transfer.
  virtual void cancelFiletransfer() = 0;
  // Ends the file-transfer session.
  virtual void closeSession() = 0;
};

}  // namespace oxgui
