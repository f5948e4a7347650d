#pragma once
// Takes a file that another application hands to this one: moves it into
// the folder of files from other applications ("FilesFromOtherApps" in
// "UserFiles", made when missing) under its own name and asks the delegate to
// show that folder. An item of that name already there stays as it was (the
// handed-over file then stays where it was); the folder is shown all the
// same. One process-wide handler, made once on first use; the delegate is
// whoever set it last, held weakly. Main thread.
#include <memory>
#include <mutex>
#include <string>

#include "platform/UserDefaults.h"
#include "ui/filetransfer/FTURL.h"

namespace oxgui {

class FTSandboxFileHandlerDelegate {
 public:
  virtual ~FTSandboxFileHandlerDelegate() = default;
  // The local folder to show.
  virtual void openFilePath(const FTURL& folder) = 0;
};

class FTSandboxFileHandler {
 public:
  static FTSandboxFileHandler& defaultHandler();

  std::weak_ptr<FTSandboxFileHandlerDelegate> delegate() const;
  void setDelegate(std::weak_ptr<FTSandboxFileHandlerDelegate> delegate);

  // The handed-over file: a file URL, or a "local" address (only its path
  // is used).
  void copyFileToAppFolder(const oxplatform::URL& fileURL);
  void copyFileToAppFolder(const FTURL& localURL);

 private:
  FTSandboxFileHandler() = default;
  void CopyFileAtPath(const std::string& path);

  mutable std::mutex m_mutex;
  std::weak_ptr<FTSandboxFileHandlerDelegate> m_delegate;
};

}  // namespace oxgui
