/*
 * Turns each report about the handler's active session into one call of the registered block.
 * create() wires the observation to sessionDidChange, which builds the session model with the
 * process-wide maker or, without one, directly. Only the maker is guarded by a mutex; the root's
 * own members have no lock.
 */
#include "ui/filetransfer/FTLocalOfflineRootViewModel.h"

#include <mutex>
#include <utility>

#include "ui/filetransfer/FTSessionViewModel.h"

namespace oxgui {

namespace {

std::mutex& SessionMakerMutex() {
  static std::mutex mutex;
  return mutex;
}

// Built on first use, so a maker can be set even while other statics are still being initialised.
// Callers hold SessionMakerMutex() while they touch it.
FTLocalOfflineRootViewModel::SessionViewModelMaker& SessionMaker() {
  static FTLocalOfflineRootViewModel::SessionViewModelMaker maker;
  return maker;
}

}  // namespace

void FTLocalOfflineRootViewModel::setSessionViewModelMaker(SessionViewModelMaker maker) {
  std::lock_guard<std::mutex> lock(SessionMakerMutex());
  SessionMaker() = std::move(maker);
}

std::shared_ptr<FTLocalOfflineRootViewModel> FTLocalOfflineRootViewModel::create() {
  // The constructor is private, so make_shared could not reach it.
  std::shared_ptr<FTLocalOfflineRootViewModel> root(new FTLocalOfflineRootViewModel());
  root->m_clipboard = std::make_shared<FTClipboard>();
  std::weak_ptr<FTLocalOfflineRootViewModel> weak = root;
  root->m_kvo.observe<FTSessionHandler>(FTSessionHandler::defaultHandler(), FTSessionHandler::kActiveSessionKey,
                                        [weak](FTSessionHandler& handler) {
                                          // A root that is already gone fails the lock and the
                                          // change is ignored; otherwise self keeps it alive
                                          // through the call.
                                          if (const auto self = weak.lock()) self->sessionDidChange(handler);
                                        });
  root->m_viewModelHelper = std::make_shared<FTLocalRootViewModelHelper>(root->m_clipboard, nullptr);
  return root;
}

void FTLocalOfflineRootViewModel::sessionDidChange(FTSessionHandler& handler) {
  std::shared_ptr<FTSessionViewModel> sessionViewModel;
  if (handler.activeSession()) {
    SessionViewModelMaker maker;
    {
      // Copied under the lock and called after its release: the mutex is not recursive, so a maker
      // that set another maker would otherwise deadlock.
      std::lock_guard<std::mutex> lock(SessionMakerMutex());
      maker = SessionMaker();
    }
    const auto shared = FTSessionHandler::defaultHandler();
    sessionViewModel = maker ? maker(shared, m_clipboard) : std::make_shared<FTSessionViewModel>(shared, m_clipboard);
  }
  if (!m_sessionChangedBlock) return;
  // The callback opens and closes screens: it may register another one.
  const auto block = m_sessionChangedBlock;
  block(std::move(sessionViewModel));
}

std::shared_ptr<FTLocalFilesViewModel> FTLocalOfflineRootViewModel::getLocalRootListViewModel() {
  return m_viewModelHelper->getLocalRootListViewModel();
}

void FTLocalOfflineRootViewModel::registerForNewSandboxFile(NewSandboxFileBlock block) {
  m_viewModelHelper->registerForNewSandboxFile(std::move(block));
}

}  // namespace oxgui
