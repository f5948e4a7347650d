#pragma once
// The folders of the device's side of file transfer, all inside the
// application's documents folder, as "local" addresses:
// - the documents folder: the root of the local list opened from the main
//   screen and the chat;
// - "UserFiles" in it: the device's root inside a file-transfer session (the
//   device-root element makes it), and the folder of "customsettings.cfg";
// - "ox_Hidden_dir" in it: copies of photos taken from the photo library;
// - "FilesFromOtherApps" in "UserFiles": files that other applications hand
//   over.
// The last two are made (with the folders above them) when they are asked
// for; a folder that cannot be made is not reported, its address is
// returned all the same.
#include "ui/filetransfer/FTURL.h"

namespace oxgui {

class FTPathHelper {
 public:
  static FTURL getAppDocumentDir();
  static FTURL getUserDataPath();
  static FTURL getHiddenDir();
  static FTURL getUserTempDir();
};

}  // namespace oxgui
