/*
 * Serves the device lists of a session screen through a helper built over the same clipboard and
 * session, adding the session to the first list because the helper makes that one without it.
 */
#include "ui/filetransfer/FTLocalOnlineRootViewModel.h"

#include <utility>

namespace oxgui {

// The helper is declared last and so initialised last, when both members are already filled.
FTLocalOnlineRootViewModel::FTLocalOnlineRootViewModel(std::shared_ptr<FTClipboard> clipboard,
                                                       std::shared_ptr<FTSession> session)
    : m_clipboard(std::move(clipboard)),
      m_session(std::move(session)),
      m_viewModelHelper(std::make_shared<FTLocalRootViewModelHelper>(m_clipboard, m_session)) {}

std::shared_ptr<FTLocalFilesViewModel> FTLocalOnlineRootViewModel::getLocalRootListViewModel() {
  auto model = m_viewModelHelper->getLocalRootListViewModel();
  model->setSession(m_session);
  return model;
}

void FTLocalOnlineRootViewModel::registerForNewSandboxFile(NewSandboxFileBlock block) {
  m_viewModelHelper->registerForNewSandboxFile(std::move(block));
}

}  // namespace oxgui
