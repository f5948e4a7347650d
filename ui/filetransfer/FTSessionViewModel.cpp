/*
 * Reads the handler's active session once, in the constructor, and builds both root lists over
 * that one value, so a session started later does not reach a model already made. Without a
 * handler the lists get a null session, and the blocks handed in for the progress dialog are
 * dropped.
 */
#include "ui/filetransfer/FTSessionViewModel.h"

#include <utility>

#include "ui/filetransfer/FTLocalOnlineRootViewModel.h"

namespace oxgui {

FTSessionViewModel::FTSessionViewModel(std::shared_ptr<FTSessionHandler> sessionHandler,
                                       std::shared_ptr<FTClipboard> clipboard)
    : m_sessionHandler(std::move(sessionHandler)) {
  const std::shared_ptr<FTSession> session = m_sessionHandler ? m_sessionHandler->activeSession() : nullptr;
  m_localFilesRootViewModel = std::make_shared<FTLocalOnlineRootViewModel>(clipboard, session);
  // The clipboard is moved only here, after the device's list took its copy; in the other order
  // that list would get an empty pointer.
  m_remoteFilesRootViewModel = FTRemoteFilesViewModel::initRootWithSession(session, std::move(clipboard));
}

void FTSessionViewModel::registerForShowProgressDialog(FTProgressDialogHandler::ShowProgressBlock block) {
  if (m_sessionHandler && m_sessionHandler->progressDialogHandler()) {
    m_sessionHandler->progressDialogHandler()->registerForShowProgressDialog(std::move(block));
  }
}

void FTSessionViewModel::registerForCloseProgressDialog(FTProgressDialogHandler::CloseProgressBlock block) {
  if (m_sessionHandler && m_sessionHandler->progressDialogHandler()) {
    m_sessionHandler->progressDialogHandler()->registerForCloseProgressDialog(std::move(block));
  }
}

}  // namespace oxgui
