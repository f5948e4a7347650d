/*
 * Builds two stacked panes, fills them through embed segues and flips between them on request. The
 * view model reaches the child screens in prepareForSegue, so it has to be set before the segues
 * run. Progress requests arrive through blocks registered in viewDidLoad; showing a dialog goes
 * through a segue too, and prepareForSegue then records the dialog weakly so that a later close
 * request can find it.
 */
#include "ui/filetransfer/FTSessionContainerViewController.h"

#include <utility>
#include <vector>

#include "platform/Geometry.h"
#include "platform/Layer.h"
#include "platform/ui/NavigationController.h"
#include "ui/filetransfer/FTProgressViewController.h"
#include "ui/filetransfer/FTRemoteFileListViewController.h"

namespace oxgui {

namespace {

// The flexible width and height make a pane follow the root view's size when it changes after
// loading.
std::shared_ptr<oxplatform::View> Pane(oxplatform::Rect bounds) {
  auto pane = std::make_shared<oxplatform::View>(bounds);
  pane->setAutoresizingMask(oxplatform::AutoresizingMask::kFlexibleWidth |
                            oxplatform::AutoresizingMask::kFlexibleHeight);
  pane->setBackgroundColor(oxplatform::MakeColor(1, 1, 1, 1));
  return pane;
}

}  // namespace

void FTSessionContainerViewController::loadView() {
  OXViewController::loadView();
  const std::shared_ptr<oxplatform::View> root = view();
  remoteFilesContainerView = Pane(root->bounds());
  localFilesContainerView = Pane(root->bounds());
  // Later subviews lie above earlier ones, so adding the device's pane last puts it in front at
  // the start.
  root->addSubview(remoteFilesContainerView);
  root->addSubview(localFilesContainerView);
}

void FTSessionContainerViewController::viewDidLoad() {
  OXViewController::viewDidLoad();
  bindWithViewModel();
}

std::shared_ptr<oxplatform::View> FTSessionContainerViewController::containerViewForEmbedSegue(
    const std::string& identifier) {
  // A pane that is not made yet falls through to the base class's choice, as does an unknown
  // identifier.
  if (identifier == kEmbedLocalFilesSegue && localFilesContainerView) return localFilesContainerView;
  if (identifier == kEmbedRemoteFilesSegue && remoteFilesContainerView) return remoteFilesContainerView;
  return OXViewController::containerViewForEmbedSegue(identifier);
}

void FTSessionContainerViewController::bindWithViewModel() {
  if (!viewModel) return;
  // The view model keeps these blocks, so a strong reference to the screen, which owns the view
  // model, would form a cycle and neither would be freed.
  const std::weak_ptr<FTSessionContainerViewController> weak = SharedAs<FTSessionContainerViewController>();
  viewModel->registerForShowProgressDialog([weak](const std::shared_ptr<FTProgressDialogViewModel>& dialog) {
    if (const auto screen = weak.lock()) screen->showProgressDialog(dialog);
  });
  viewModel->registerForCloseProgressDialog([weak] {
    if (const auto screen = weak.lock()) screen->closeProgressDialog();
  });
}

void FTSessionContainerViewController::showProgressDialog(
    const std::shared_ptr<FTProgressDialogViewModel>& dialogViewModel) {
  // The handler feeds only the newest model: an older dialog would stand
  // still.
  if (const auto shown = m_progressDialog.lock()) {
    // Dismissed without animation because the next segue presents the new dialog straight away. A
    // dialog with no presenter is no longer up and is left alone.
    if (const auto presenter = shown->presentingViewController()) presenter->dismissViewControllerAnimated(false);
  }
  // Cleared before the segue, so if prepareForSegue does not record a new dialog, a later close
  // request finds nothing instead of the old one.
  m_progressDialog.reset();
  // The sender lives on this stack frame and travels as an untyped pointer; prepareForSegue must
  // copy the model out of it and not keep the pointer.
  const ProgressSender sender{dialogViewModel};
  performSegueWithIdentifier(kShowProgressSegue, &sender);
}

void FTSessionContainerViewController::closeProgressDialog() {
  const auto shown = m_progressDialog.lock();
  // Forgetting the dialog before dismissing it makes a repeated close request do nothing.
  m_progressDialog.reset();
  if (!shown) return;
  if (const auto presenter = shown->presentingViewController()) presenter->dismissViewControllerAnimated(true);
}

void FTSessionContainerViewController::prepareForSegue(oxplatform::StoryboardSegue& segue, const void* sender) {
  OXViewController::prepareForSegue(segue, sender);
  const std::string& identifier = segue.identifier();
  const std::shared_ptr<oxplatform::ViewController>& destination = segue.destinationViewController();
  const std::shared_ptr<FTSessionContainerViewController> self = SharedAs<FTSessionContainerViewController>();
  if (identifier == kEmbedRemoteFilesSegue) {
    const auto navigation = std::dynamic_pointer_cast<oxplatform::NavigationController>(destination);
    const auto screens = navigation ? navigation->viewControllers()
                                    : std::vector<std::shared_ptr<oxplatform::ViewController>>();
    // The partner's list is the first screen of the embedded navigation stack, not the segue's
    // destination itself. An empty stack or another screen type leaves the pane unconfigured.
    const auto first = screens.empty() ? nullptr : std::dynamic_pointer_cast<FTRemoteFileListViewController>(screens.front());
    if (!first) return;
    first->viewModel = viewModel ? viewModel->remoteFilesRootViewModel() : nullptr;
    first->setContainerDelegate(self);
  } else if (identifier == kEmbedLocalFilesSegue) {
    const auto stack = std::dynamic_pointer_cast<FTLocalFilesNavigationController>(destination);
    if (!stack) return;
    stack->viewModel = viewModel ? viewModel->localFilesRootViewModel() : nullptr;
    stack->setContainerDelegate(self);
  } else if (identifier == kShowProgressSegue) {
    const auto dialog = std::dynamic_pointer_cast<FTProgressViewController>(destination);
    if (!dialog || !sender) return;
    // The cast is unchecked, so whoever performs "showProgress" must pass a ProgressSender or
    // null.
    dialog->viewModel = static_cast<const ProgressSender*>(sender)->viewModel;
    m_progressDialog = dialog;
  }
}

void FTSessionContainerViewController::showLocalFiles() {
  Flip(localFilesContainerView, oxplatform::View::AnimationTransition::FlipFromLeft);
}

void FTSessionContainerViewController::showRemoteFiles() {
  Flip(remoteFilesContainerView, oxplatform::View::AnimationTransition::FlipFromRight);
}

// Only the stacking order of the panes changes, neither is removed or hidden; the transition is
// set on the root view that holds both. With a null pane the flip still runs, but the order stays.
void FTSessionContainerViewController::Flip(const std::shared_ptr<oxplatform::View>& pane,
                                            oxplatform::View::AnimationTransition transition) {
  const std::shared_ptr<oxplatform::View> root = view();
  if (pane) root->bringSubviewToFront(pane);
  oxplatform::View::beginAnimations();
  oxplatform::View::setAnimationDuration(kFlipDuration);
  oxplatform::View::setAnimationTransition(transition, *root, false);
  oxplatform::View::commitAnimations();
}

}  // namespace oxgui
