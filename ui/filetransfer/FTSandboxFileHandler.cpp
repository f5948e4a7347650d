/*
 * Both public overloads reduce the handed-over file to a plain path, and one private routine moves
 * it and notifies the delegate. The mutex guards only the delegate pointer, not the move.
 */
#include "ui/filetransfer/FTSandboxFileHandler.h"

#include <utility>

#include "ui/filetransfer/FTLocalFilesManipulator.h"
#include "ui/filetransfer/FTPathHelper.h"

namespace oxgui {

FTSandboxFileHandler& FTSandboxFileHandler::defaultHandler() {
  // Allocated once and never deleted, so the reference stays valid even during static destruction
  // at exit.
  static FTSandboxFileHandler* const handler = new FTSandboxFileHandler();
  return *handler;
}

std::weak_ptr<FTSandboxFileHandlerDelegate> FTSandboxFileHandler::delegate() const {
  std::lock_guard lock(m_mutex);
  return m_delegate;
}

void FTSandboxFileHandler::setDelegate(std::weak_ptr<FTSandboxFileHandlerDelegate> delegate) {
  // Declared before the lock, so it is destroyed after the unlock and the old weak pointer is
  // released outside the mutex.
  std::weak_ptr<FTSandboxFileHandlerDelegate> replaced;
  std::lock_guard lock(m_mutex);
  replaced = std::exchange(m_delegate, std::move(delegate));
}

void FTSandboxFileHandler::copyFileToAppFolder(const oxplatform::URL& fileURL) { CopyFileAtPath(fileURL.path()); }

void FTSandboxFileHandler::copyFileToAppFolder(const FTURL& localURL) { CopyFileAtPath(localURL.path()); }

void FTSandboxFileHandler::CopyFileAtPath(const std::string& path) {
  const FTURL folder = FTPathHelper::getUserTempDir();
  const std::string name = FTURL::localURLWithPath(path).lastPathComponent();
  if (FTLocalFilesManipulator::isValidName(name)) {
    // A failure leaves both items as they were; the folder is shown anyway.
    (void)MoveItemWithoutReplacing(path, folder.URLByAppendingPathComponent(name).path());
  }
  // The getter's lock has ended by now, so openFilePath may call setDelegate without deadlock.
  if (const auto delegate = this->delegate().lock()) delegate->openFilePath(folder);
}

}  // namespace oxgui
