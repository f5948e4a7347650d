/*
 * Runs the list screen of the device's files: what a tap on a row or on the switch item opens, and
 * what the next screen is given. A tap picks a segue by the row's kind and sends the cell along;
 * prepareForSegue then finds the row from that cell and hands the destination its model. The
 * container delegate travels from list to list, so a screen deep in the folders can still ask it
 * for the partner's side. The model has to be set before the view loads, because the base class
 * binds to it there.
 */
#include "ui/filetransfer/FTLocalFileListViewController.h"

#include <utility>

#include "core/runtime/Logging.h"
#include "core/runtime/NSStringTranslation.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/TableViewCell.h"
#include "ui/filetransfer/FTDocumentViewController.h"
#include "ui/filetransfer/FTElement.h"

namespace oxgui {

namespace {

// The row of the cell a segue was sent by; none for another sender.
std::optional<std::size_t> RowOfSender(const std::shared_ptr<oxplatform::TableView>& table, const void* sender) {
  // The cast below is unchecked, so a sender must be a TableViewCell pointer turned into void*; a
  // pointer to another type would be misread. The row is looked up now, not remembered from the
  // tap: a cell the table shows at row 4 gives 4.
  if (!table || !sender) return std::nullopt;
  const auto* cell = static_cast<const oxplatform::TableViewCell*>(sender);
  const std::optional<oxplatform::IndexPath> path = table->indexPathForCell(*cell);
  if (!path) return std::nullopt;
  return path->row;
}

}  // namespace

void FTLocalFileListViewController::setViewModel(std::shared_ptr<ILocalFilesViewModel> model) {
  // A model of another class becomes null here; the handlers below check for that.
  viewModel = std::dynamic_pointer_cast<FTLocalFilesViewModel>(model);
}

void FTLocalFileListViewController::loadView() {
  FTFileListBaseViewController::loadView();
  connectItem = std::make_shared<FTConnectBarButtonItem>();
  const std::weak_ptr<FTLocalFileListViewController> weak = SharedAs<FTLocalFileListViewController>();
  connectItem->setAction([weak](oxplatform::BarButtonItem& sender) {
    if (const auto screen = weak.lock()) screen->didTouchShowRemoteFilesButton(sender);
  });
  // The base class shows this as the switch item; connectItem keeps the concrete type for the
  // trait updates.
  switchFileViewItem = connectItem;
}

void FTLocalFileListViewController::viewDidLoad() {
  // Has to come before the base viewDidLoad, which binds to the base model.
  setBaseViewModel(viewModel);
  if (connectItem) connectItem->updateItemWithTraitCollection(traitCollection());
  FTFileListBaseViewController::viewDidLoad();
}

void FTLocalFileListViewController::willTransitionToTraitCollection(const oxplatform::TraitCollection& collection) {
  FTFileListBaseViewController::willTransitionToTraitCollection(collection);
  if (connectItem) connectItem->updateItemWithTraitCollection(collection);
}

std::shared_ptr<oxplatform::View> FTLocalFileListViewController::containerViewForEmbedSegue(
    const std::string& identifier) {
  if (identifier == kEmbedClipboardSegue && clipboardContainerView) return clipboardContainerView;
  return FTFileListBaseViewController::containerViewForEmbedSegue(identifier);
}

void FTLocalFileListViewController::tableViewDidSelectRowAtIndexPath(oxplatform::TableView& table,
                                                                     oxplatform::IndexPath indexPath) {
  if (!viewModel || tableView.get() != &table) return;
  const std::shared_ptr<FTElementViewModel> row = viewModel->getElementAtIndex(indexPath.row);
  // The cell is the segue's sender, so a row that has no cell at the moment opens nothing.
  const std::shared_ptr<oxplatform::TableViewCell> cell = table.cellForRowAtIndexPath(indexPath);
  if (!row || !cell) return;
  const char* segue = nullptr;
  switch (row->fileType()) {
    case FTElement::kFolder:
    case FTElement::kAlbum:
      segue = kShowFolderSegue;
      break;
    case FTElement::kAssetsRoot:
      segue = kShowAssetGroupsSegue;
      break;
    case FTElement::kFile:
    case FTElement::kPhoto:
      segue = kShowFileSegue;
      break;
    default:
      return;
  }
  performSegueWithIdentifier(segue, cell.get());
}

void FTLocalFileListViewController::prepareForSegue(oxplatform::StoryboardSegue& segue, const void* sender) {
  FTFileListBaseViewController::prepareForSegue(segue, sender);
  const std::string& identifier = segue.identifier();
  const std::shared_ptr<oxplatform::ViewController>& destination = segue.destinationViewController();
  if (identifier == kShowFolderSegue || identifier == kShowAssetGroupsSegue) {
    const auto list = std::dynamic_pointer_cast<FTLocalFileListViewController>(destination);
    const std::optional<std::size_t> row = RowOfSender(tableView, sender);
    if (!list || !viewModel || !row) return;
    // The model answers null for a row it has no list for, and the cast keeps it null, so the next
    // list then opens without a model.
    list->viewModel = std::dynamic_pointer_cast<FTLocalFilesViewModel>(viewModel->getFilesListViewModelAtIndex(*row));
    list->connectViewModelFactories = connectViewModelFactories;
    list->setContainerDelegate(containerDelegate());
  } else if (identifier == kShowFileSegue) {
    const auto document = std::dynamic_pointer_cast<FTDocumentViewController>(destination);
    const std::optional<std::size_t> row = RowOfSender(tableView, sender);
    if (!document || !viewModel || !row) return;
    document->viewModel = viewModel->getDocumentViewModelAtIndex(*row);
    document->connectViewModelFactories = connectViewModelFactories;
    document->setContainerDelegate(containerDelegate());
  } else if (identifier == kShowUserTempFolderSegue) {
    const auto list = std::dynamic_pointer_cast<FTLocalFileListViewController>(destination);
    if (!list || !sender) return;
    // Here the sender is a FolderSender, not a cell, and the cast is unchecked, so whoever
    // performs this segue must pass one.
    list->viewModel = static_cast<const FolderSender*>(sender)->viewModel;
    list->setContainerDelegate(containerDelegate());
  } else if (identifier == kEmbedClipboardSegue) {
    const auto bar = std::dynamic_pointer_cast<FTClipboardViewController>(destination);
    if (!bar) return;
    // An embed segue that runs before the model is set leaves the bar's model untouched.
    if (viewModel) bar->viewModel = viewModel->getClipboardViewModel();
    bar->setDelegate(SharedAs<FTLocalFileListViewController>());
    bar->connectViewModelFactories = connectViewModelFactories;
  } else if (identifier == kConnectSegue) {
    // Asks the destination for the interface, not for a screen class, so whichever screen
    // implements it gets the factories; a null destination is skipped.
    if (auto* receiver = dynamic_cast<FTConnectViewModelFactoriesReceiver*>(destination.get())) {
      receiver->setViewModelFactories(connectViewModelFactories);
    }
  }
}

void FTLocalFileListViewController::didTouchShowRemoteFilesButton(oxplatform::BarButtonItem& sender) {
  // Without a model the tap counts as having no session and leads to the connect screen.
  if (viewModel && viewModel->hasSession()) {
    if (const auto container = containerDelegate()) container->showRemoteFiles();
    return;
  }
  if (!performSegueWithIdentifier(kConnectSegue, &sender)) {
    oxhelper::LogText(L"FTLocalFileListViewController: no segue showConnect", 300);
  }
}

void FTLocalFileListViewController::transferFiles() {
  if (!viewModel) return;
  const std::weak_ptr<FTLocalFileListViewController> weak = SharedAs<FTLocalFileListViewController>();
  // The block may outlive the screen, so it holds it weakly and shows no dialog once the screen is
  // gone.
  viewModel->downloadFilesWithInvalidTargetBlock([weak] {
    if (const auto screen = weak.lock()) screen->showInvalidFolderDialog();
  });
}

void FTLocalFileListViewController::showOtherSide() {
  if (const auto container = containerDelegate()) container->showRemoteFiles();
}

void FTLocalFileListViewController::showInvalidFolderDialog() {
  const auto alert = oxplatform::AlertController::alertControllerWithTitle(
      oxhelper::TLC("IDS_ERROR"), oxhelper::TLC("IDS_FT_ACTION_NOT_POSSIBLE_FOR_ASSETS"),
      oxplatform::AlertControllerStyle::Alert);
  alert->addAction(oxplatform::AlertAction::actionWithTitle(oxhelper::TLC("IDS_OK"),
                                                            oxplatform::AlertActionStyle::Default, nullptr));
  presentViewController(alert, true);
}

}  // namespace oxgui
