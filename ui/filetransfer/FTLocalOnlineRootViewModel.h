#pragma once
// The root of the device half of a session screen: the shared clipboard and
// the running session; its first list shows the session's actions. It does
// not follow session changes itself. Main thread.
#include <memory>

#include "ui/filetransfer/FTClipboard.h"
#include "ui/filetransfer/FTLocalRootViewModel.h"
#include "ui/filetransfer/FTLocalRootViewModelHelper.h"
#include "ui/filetransfer/FTSession.h"

namespace oxgui {

class FTLocalOnlineRootViewModel : public FTLocalRootViewModel {
 public:
  FTLocalOnlineRootViewModel(std::shared_ptr<FTClipboard> clipboard, std::shared_ptr<FTSession> session);

  const std::shared_ptr<FTClipboard>& clipboard() const { return m_clipboard; }
  const std::shared_ptr<FTSession>& session() const { return m_session; }
  const std::shared_ptr<FTLocalRootViewModelHelper>& viewModelHelper() const { return m_viewModelHelper; }

  // The device root's list with the session set.
  std::shared_ptr<FTLocalFilesViewModel> getLocalRootListViewModel() override;
  void registerForSessionChanges(SessionChangedBlock block) override {}
  void registerForNewSandboxFile(NewSandboxFileBlock block) override;

 private:
  std::shared_ptr<FTClipboard> m_clipboard;
  std::shared_ptr<FTSession> m_session;
  std::shared_ptr<FTLocalRootViewModelHelper> m_viewModelHelper;
};

}  // namespace oxgui
