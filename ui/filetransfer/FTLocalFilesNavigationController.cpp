/*
 * Connects the root model to the first list screen and follows the two events the root reports, a
 * session change and a folder of handed-over files. loadView settles the model, and viewDidLoad
 * then registers weak blocks on it. A reported session is kept in m_activeSessionViewModel, where
 * prepareForSegue picks it up for the presented screen.
 */
#include "ui/filetransfer/FTLocalFilesNavigationController.h"

#include <utility>
#include <vector>

#include "ui/filetransfer/FTLocalFileListViewController.h"
#include "ui/filetransfer/FTLocalOfflineRootViewModel.h"

namespace oxgui {

namespace {

// Null for an empty stack or a first screen of another type; both callers then leave the screen
// alone.
std::shared_ptr<FTLocalFileListViewController> FirstList(const FTLocalFilesNavigationController& stack) {
  const std::vector<std::shared_ptr<oxplatform::ViewController>> screens = stack.viewControllers();
  return screens.empty() ? nullptr : std::dynamic_pointer_cast<FTLocalFileListViewController>(screens.front());
}

}  // namespace

void FTLocalFilesNavigationController::loadView() {
  if (!viewModel) viewModel = FTLocalOfflineRootViewModel::create();
  if (const auto first = FirstList(*this)) {
    first->viewModel = viewModel->getLocalRootListViewModel();
    first->connectViewModelFactories = connectViewModelFactories;
    first->setContainerDelegate(containerDelegate());
  }
  oxplatform::NavigationController::loadView();
}

void FTLocalFilesNavigationController::viewDidLoad() {
  oxplatform::NavigationController::viewDidLoad();
  // The stack owns viewModel, so a block on it that held the stack strongly could keep both alive
  // for good.
  const std::weak_ptr<FTLocalFilesNavigationController> weak = SharedAs<FTLocalFilesNavigationController>();
  viewModel->registerForSessionChanges([weak](std::shared_ptr<FTSessionViewModel> session) {
    if (const auto stack = weak.lock()) stack->sessionChanged(std::move(session));
  });
  registerForNewSandboxFile();
}

void FTLocalFilesNavigationController::registerForNewSandboxFile() {
  if (!viewModel) return;
  const std::weak_ptr<FTLocalFilesNavigationController> weak = SharedAs<FTLocalFilesNavigationController>();
  viewModel->registerForNewSandboxFile([weak](std::shared_ptr<FTLocalFilesViewModel> folder) {
    if (const auto stack = weak.lock()) stack->showLocalFileListWithViewModel(std::move(folder));
  });
}

void FTLocalFilesNavigationController::showLocalFileListWithViewModel(
    std::shared_ptr<FTLocalFilesViewModel> listViewModel) {
  // The first list has to be on top before its segue runs, and popping without animation avoids
  // starting the segue during a transition.
  popToRootViewControllerAnimated(false);
  const auto first = FirstList(*this);
  if (!first) return;
  // The sender lives in this call's frame and is passed as an untyped pointer, so the segue's
  // preparation must read it as a FolderSender and may not keep the pointer.
  const FTLocalFileListViewController::FolderSender sender{std::move(listViewModel)};
  first->performSegueWithIdentifier(FTLocalFileListViewController::kShowUserTempFolderSegue, &sender);
}

void FTLocalFilesNavigationController::sessionChanged(std::shared_ptr<FTSessionViewModel> sessionViewModel) {
  if (sessionViewModel) {
    // Stored before the segue is run, because prepareForSegue takes the session from this member
    // and the sender is null.
    m_activeSessionViewModel = std::move(sessionViewModel);
    if (presentedViewController()) dismissViewControllerAnimated(false);
    performSegueWithIdentifier(kShowSessionSegue, nullptr);
    return;
  }
  // The session screen's own root had taken the handed-over files.
  registerForNewSandboxFile();
  m_activeSessionViewModel.reset();
  if (presentedViewController()) dismissViewControllerAnimated(true);
}

void FTLocalFilesNavigationController::prepareForSegue(oxplatform::StoryboardSegue& segue, const void* sender) {
  oxplatform::NavigationController::prepareForSegue(segue, sender);
  if (segue.identifier() != kShowSessionSegue) return;
  // A destination that does not implement the receiver interface is still presented, but gets no
  // session from here.
  if (auto* screen = dynamic_cast<FTSessionViewModelReceiver*>(segue.destinationViewController().get())) {
    screen->setSessionViewModel(m_activeSessionViewModel);
  }
}

}  // namespace oxgui
