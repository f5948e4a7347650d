#pragma once
// What both device-side roots share: the device root's list over the shared
// clipboard, and the folder list opened after another application handed
// over a file (the helper becomes the process-wide sandbox handler's
// delegate when a callback is registered). Made shared (the sandbox handler
// holds its delegate weakly). Main thread.
#include <memory>

#include "ui/filetransfer/FTClipboard.h"
#include "ui/filetransfer/FTLocalRootViewModel.h"
#include "ui/filetransfer/FTSandboxFileHandler.h"
#include "ui/filetransfer/FTSession.h"

namespace oxgui {

class FTLocalRootViewModelHelper : public FTSandboxFileHandlerDelegate,
                                   public std::enable_shared_from_this<FTLocalRootViewModelHelper> {
 public:
  FTLocalRootViewModelHelper(std::shared_ptr<FTClipboard> clipboard, std::shared_ptr<FTSession> session);

  const std::shared_ptr<FTClipboard>& clipboard() const { return m_clipboard; }
  const std::shared_ptr<FTSession>& session() const { return m_session; }

  // A new device root list over the clipboard, without a session.
  std::shared_ptr<FTLocalFilesViewModel> getLocalRootListViewModel();
  void registerForSessionChanges(FTLocalRootViewModel::SessionChangedBlock block) {}
  // Becomes the sandbox handler's delegate (replacing any other) and keeps
  // the callback.
  void registerForNewSandboxFile(FTLocalRootViewModel::NewSandboxFileBlock block);
  // With a callback: the folder's list with the clipboard and the session,
  // handed to it; else nothing.
  void openFilePath(const FTURL& folder) override;

 private:
  std::shared_ptr<FTClipboard> m_clipboard;
  std::shared_ptr<FTSession> m_session;
  FTLocalRootViewModel::NewSandboxFileBlock m_newSandboxFileBlock;
};

}  // namespace oxgui
