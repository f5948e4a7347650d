/*
 * Connects the table of partner files to its model, its container and the clipboard bar. A tap
 * runs a segue with the tapped cell as sender; prepareForSegue turns that cell back into a row and
 * gives the next list its model and container. transferFiles passes the drop on to the model,
 * which calls back with the alert when the target is refused. The switch button and showOtherSide
 * both end at the container's showLocalFiles.
 */
#include "ui/filetransfer/FTRemoteFileListViewController.h"

#include <cstddef>
#include <optional>
#include <utility>

#include "core/runtime/NSStringTranslation.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "ui/filetransfer/FTElement.h"
#include "ui/filetransfer/FTElementViewModel.h"

namespace oxgui {

void FTRemoteFileListViewController::loadView() {
  FTFileListBaseViewController::loadView();
  localFilesBarButtonItem = std::make_shared<FTLocalFilesBarButtonItem>();
  // The screen owns the button and the button owns its action, so a strong capture would form a
  // cycle that keeps the screen alive.
  const std::weak_ptr<FTRemoteFileListViewController> weak = SharedAs<FTRemoteFileListViewController>();
  localFilesBarButtonItem->setAction([weak](oxplatform::BarButtonItem&) {
    if (const auto screen = weak.lock()) screen->didTouchShowMyFiles();
  });
  switchFileViewItem = localFilesBarButtonItem;
}

void FTRemoteFileListViewController::viewDidLoad() {
  // Handed to the base before its viewDidLoad, so that the base has the model when its own set-up
  // runs.
  setBaseViewModel(viewModel);
  if (localFilesBarButtonItem) localFilesBarButtonItem->updateItemWithTraitCollection(traitCollection());
  FTFileListBaseViewController::viewDidLoad();
}

void FTRemoteFileListViewController::willTransitionToTraitCollection(const oxplatform::TraitCollection& collection) {
  FTFileListBaseViewController::willTransitionToTraitCollection(collection);
  // Uses the coming traits from the parameter, not the screen's current ones. The check covers a
  // transition before loadView has made the button.
  if (localFilesBarButtonItem) localFilesBarButtonItem->updateItemWithTraitCollection(collection);
}

std::shared_ptr<oxplatform::View> FTRemoteFileListViewController::containerViewForEmbedSegue(
    const std::string& identifier) {
  // Without a clipboard container the identifier falls through to the base's answer.
  if (identifier == kEmbedClipboardSegue && clipboardContainerView) return clipboardContainerView;
  return FTFileListBaseViewController::containerViewForEmbedSegue(identifier);
}

void FTRemoteFileListViewController::tableViewDidSelectRowAtIndexPath(oxplatform::TableView& table,
                                                                      oxplatform::IndexPath indexPath) {
  if (!viewModel || tableView.get() != &table) return;
  const std::shared_ptr<FTElementViewModel> row = viewModel->getElementAtIndex(indexPath.row);
  const std::shared_ptr<oxplatform::TableViewCell> cell = table.cellForRowAtIndexPath(indexPath);
  // The cell is needed as the segue's sender; without it prepareForSegue could not find the row.
  if (!row || !cell) return;
  switch (row->fileType()) {
    case FTElement::kFolder:
    case FTElement::kSpecialFolder:
    case FTElement::kDrive:
    case FTElement::kRemoteRoot:
      // The segue gets a raw pointer; the local shared_ptr keeps the cell alive during the call.
      performSegueWithIdentifier(kShowFolderSegue, cell.get());
      return;
    default:
      return;
  }
}

void FTRemoteFileListViewController::prepareForSegue(oxplatform::StoryboardSegue& segue, const void* sender) {
  FTFileListBaseViewController::prepareForSegue(segue, sender);
  const std::string& identifier = segue.identifier();
  const std::shared_ptr<oxplatform::ViewController>& destination = segue.destinationViewController();
  if (identifier == kShowFolderSegue) {
    const auto list = std::dynamic_pointer_cast<FTRemoteFileListViewController>(destination);
    if (!list || !viewModel || !tableView || !sender) return;
    // The sender arrives untyped, so this cast holds only as long as each caller of this segue
    // passes a table view cell.
    const auto* cell = static_cast<const oxplatform::TableViewCell*>(sender);
    const std::optional<oxplatform::IndexPath> path = tableView->indexPathForCell(*cell);
    if (!path) return;
    // Making the row's model also starts its listing request. The cast is needed because the model
    // returns the base list type; an index beyond the list gives the next screen a null model.
    list->viewModel = std::dynamic_pointer_cast<FTRemoteFilesViewModel>(viewModel->getFilesListViewModelAtIndex(path->row));
    list->setContainerDelegate(containerDelegate());
  } else if (identifier == kEmbedClipboardSegue) {
    const auto bar = std::dynamic_pointer_cast<FTClipboardViewController>(destination);
    if (!bar) return;
    if (viewModel) bar->viewModel = viewModel->getClipboardViewModel();
    bar->setDelegate(SharedAs<FTRemoteFileListViewController>());
  }
}

void FTRemoteFileListViewController::didTouchShowMyFiles() {
  // The container is held weakly; once it is gone the tap does nothing.
  if (const auto container = containerDelegate()) container->showLocalFiles();
}

void FTRemoteFileListViewController::showOtherSide() {
  if (const auto container = containerDelegate()) container->showLocalFiles();
}

void FTRemoteFileListViewController::transferFiles() {
  if (!viewModel) return;
  const std::weak_ptr<FTRemoteFileListViewController> weak = SharedAs<FTRemoteFileListViewController>();
  viewModel->uploadFilesWithInvalidTargetBlock([weak] {
    if (const auto screen = weak.lock()) screen->showInvalidFolderDialog();
  });
}

void FTRemoteFileListViewController::showInvalidFolderDialog() {
  const auto alert = oxplatform::AlertController::alertControllerWithTitle(
      oxhelper::TLC("IDS_ERROR"), oxhelper::TLC("IDS_FT_INVALID_REMOTE_SELECTION"),
      oxplatform::AlertControllerStyle::Alert);
  alert->addAction(oxplatform::AlertAction::actionWithTitle(oxhelper::TLC("IDS_OK"),
                                                            oxplatform::AlertActionStyle::Default, nullptr));
  presentViewController(alert, true);
}

}  // namespace oxgui
