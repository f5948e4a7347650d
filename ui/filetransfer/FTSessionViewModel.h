#pragma once
// The model of the session screen: the two root lists of a running
// file-transfer session over the one file clipboard (the device's side, then
// the partner's root list, made in this order), and the hand-over of the
// screen's presenter and dismisser of the transfer progress dialog to the
// session handler's progress dialog handler. Main thread.
#include <memory>

#include "platform/PlatformObject.h"
#include "ui/filetransfer/FTClipboard.h"
#include "ui/filetransfer/FTLocalRootViewModel.h"
#include "ui/filetransfer/FTProgressDialogHandler.h"
#include "ui/filetransfer/FTRemoteFilesViewModel.h"
#include "ui/filetransfer/FTSessionHandler.h"

namespace oxgui {

class FTSessionViewModel : public oxplatform::PlatformObject {
 public:
  // Over the handler's active session.
  FTSessionViewModel(std::shared_ptr<FTSessionHandler> sessionHandler, std::shared_ptr<FTClipboard> clipboard);

  const std::shared_ptr<FTSessionHandler>& sessionHandler() const { return m_sessionHandler; }
  // The device's side while online (FTLocalOnlineRootViewModel).
  const std::shared_ptr<FTLocalRootViewModel>& localFilesRootViewModel() const { return m_localFilesRootViewModel; }
  const std::shared_ptr<FTRemoteFilesViewModel>& remoteFilesRootViewModel() const {
    return m_remoteFilesRootViewModel;
  }

  // Passed on to the handler's progress dialog handler (a later call
  // replaces the block there).
  void registerForShowProgressDialog(FTProgressDialogHandler::ShowProgressBlock block);
  void registerForCloseProgressDialog(FTProgressDialogHandler::CloseProgressBlock block);

 private:
  std::shared_ptr<FTSessionHandler> m_sessionHandler;
  std::shared_ptr<FTLocalRootViewModel> m_localFilesRootViewModel;
  std::shared_ptr<FTRemoteFilesViewModel> m_remoteFilesRootViewModel;
};

}  // namespace oxgui
