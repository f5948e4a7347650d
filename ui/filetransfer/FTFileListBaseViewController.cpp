#include "ui/filetransfer/FTFileListBaseViewController.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "core/runtime/NSStringTranslation.h"
#include "platform/Geometry.h"
#include "platform/Image.h"
#include "platform/PlatformString.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/ViewController.h"
#include "ui/filetransfer/FTActionsController.h"
#include "ui/filetransfer/FTAssetsRootTableViewCell.h"
#include "ui/filetransfer/FTCreateFolderController.h"
#include "ui/filetransfer/FTElement.h"
#include "ui/filetransfer/FTRenameFileController.h"

namespace oxgui {

namespace {

constexpr double kClipboardBarHeight = 44;

// Rows whose cell asks this screen for the rename dialog.
bool TakesCellDelegate(std::uint32_t fileType) {
  switch (fileType) {
    case FTElement::kSpecialFolder:
    case FTElement::kAlbum:
    case FTElement::kDrive:
    case FTElement::kAssetsRoot:
      return false;
    default:
      return true;
  }
}

}  // namespace

FTFileListBaseViewController::FTFileListBaseViewController(std::string nibName)
    : OXViewController(std::move(nibName)) {}

const char* FTFileListBaseViewController::reuseIdentifierForFileType(std::uint32_t fileType) {
  switch (fileType) {
    case FTElement::kFolder:
      return kFolderElementIdentifier;
    case FTElement::kSpecialFolder:
    case FTElement::kDrive:
      return kSpecialFolderElementIdentifier;
    case FTElement::kAlbum:
      return kAssetFolderElementIdentifier;
    case FTElement::kAssetsRoot:
      return kAssetsRootIdentifier;
    default:
      return kRegularElementIdentifier;
  }
}

std::shared_ptr<FTFileListBaseViewController> FTFileListBaseViewController::Self() {
  return SharedAs<FTFileListBaseViewController>();
}

void FTFileListBaseViewController::loadView() {
  OXViewController::loadView();
  if (!tableView) LayOutDefaultView(view());
}

void FTFileListBaseViewController::viewWillLayoutSubviews() {
  OXViewController::viewWillLayoutSubviews();
  if (!m_tableTopConstraint) return;
  const double inset = TopBarInset();
  if (m_tableTopConstraint->constant() != inset) m_tableTopConstraint->setConstant(inset);
}

double FTFileListBaseViewController::TopBarInset() {
  const std::shared_ptr<oxplatform::NavigationController> navigation = navigationController();
  if (!navigation || navigation->isNavigationBarHidden() || !isViewLoaded()) return 0;
  const std::shared_ptr<oxplatform::NavigationBar> bar = navigation->navigationBar();
  if (!bar || bar->isHidden()) return 0;
  const oxplatform::Rect barAt = bar->convertRectToView(bar->bounds(), nullptr);
  const oxplatform::Rect viewAt = view()->convertRectToView(view()->bounds(), nullptr);
  return std::max(0.0, std::min(barAt.maxY() - viewAt.y, viewAt.height));
}

void FTFileListBaseViewController::LayOutDefaultView(const std::shared_ptr<oxplatform::View>& holder) {
  using oxplatform::LayoutAttribute;
  using oxplatform::LayoutConstraint;
  using oxplatform::LayoutRelation;
  oxplatform::View& root = *holder;
  const oxplatform::Rect bounds = root.bounds();

  // The bar first: the table's bottom is placed against it.
  clipboardContainerView = std::make_shared<oxplatform::View>(
      oxplatform::Rect{0, bounds.height - kClipboardBarHeight, bounds.width, kClipboardBarHeight});
  clipboardContainerView->setTranslatesAutoresizingMaskIntoConstraints(false);
  root.addSubview(clipboardContainerView);
  tableView = std::make_shared<oxplatform::TableView>(bounds);
  tableView->setTranslatesAutoresizingMaskIntoConstraints(false);
  root.addSubview(tableView);

  const auto pin = [&](const std::shared_ptr<oxplatform::View>& first, LayoutAttribute firstAttribute,
                       const std::shared_ptr<oxplatform::View>& second, LayoutAttribute secondAttribute,
                       double constant) {
    auto constraint = LayoutConstraint::constraintWithItem(first, firstAttribute, LayoutRelation::Equal, second,
                                                           secondAttribute, 1, constant);
    root.addConstraint(constraint);
    return constraint;
  };
  const auto& bar = clipboardContainerView;
  pin(bar, LayoutAttribute::Leading, holder, LayoutAttribute::Leading, 0);
  pin(bar, LayoutAttribute::Trailing, holder, LayoutAttribute::Trailing, 0);
  clipboardHeightLayoutConstraint =
      pin(bar, LayoutAttribute::Height, nullptr, LayoutAttribute::NotAnAttribute, kClipboardBarHeight);
  // The view's bottom = the bar's bottom + constant: minus the height puts
  // the bar just below the edge.
  clipboardButtonLayoutConstraint = pin(holder, LayoutAttribute::Bottom, bar, LayoutAttribute::Bottom, 0);
  m_tableTopConstraint = pin(tableView, LayoutAttribute::Top, holder, LayoutAttribute::Top, 0);
  pin(tableView, LayoutAttribute::Leading, holder, LayoutAttribute::Leading, 0);
  pin(tableView, LayoutAttribute::Trailing, holder, LayoutAttribute::Trailing, 0);
  pin(tableView, LayoutAttribute::Bottom, bar, LayoutAttribute::Top, 0);

  actionsBarButtonItem = oxplatform::BarButtonItem::itemWithImage(
      oxplatform::Image::imageNamed("navbar-icon-actions.png"), oxplatform::BarButtonItemStyle::Plain);
}

void FTFileListBaseViewController::viewDidLoad() {
  OXViewController::viewDidLoad();
  const std::weak_ptr<FTFileListBaseViewController> weak = Self();
  if (tableView) {
    tableView->setDataSource(Self());
    tableView->setDelegate(Self());
  }
  if (actionsBarButtonItem && !actionsBarButtonItem->hasAction()) {
    actionsBarButtonItem->setAction([weak](oxplatform::BarButtonItem& sender) {
      if (const auto screen = weak.lock()) screen->didTouchActionButton(sender);
    });
  }
  bindWithViewModel();
  showClipboard(m_baseViewModel && m_baseViewModel->showClipboard(), false);
  if (m_baseViewModel) {
    navigationItem()->setTitle(oxplatform::PlatformString::StringWithUtf8(m_baseViewModel->folderName()));
  }
}

void FTFileListBaseViewController::bindWithViewModel() {
  if (!m_baseViewModel) return;
  const std::weak_ptr<FTFileListBaseViewController> weak = Self();
  m_baseViewModel->registerForListRefresh([weak] {
    if (const auto screen = weak.lock(); screen && screen->tableView) screen->tableView->reloadData();
  });
  m_kvo.observe<FTFileListViewModel>(m_baseViewModel, FTFileListViewModel::kShowClipboardKey,
                                     KVOControllerHelper::kOptionNew, [weak](FTFileListViewModel& model) {
                                       if (const auto screen = weak.lock()) {
                                         screen->showClipboard(model.showClipboard(), true);
                                       }
                                     });
  m_kvo.observe<FTFileListViewModel>(m_baseViewModel, FTFileListViewModel::kShowActionsKey,
                                     [weak](FTFileListViewModel& model) {
                                       if (const auto screen = weak.lock()) {
                                         screen->showActionsStateChanged(model.showActions());
                                       }
                                     });
}

void FTFileListBaseViewController::showActionsStateChanged(bool showActions) {
  std::vector<std::shared_ptr<oxplatform::BarButtonItem>> items;
  if (showActions && actionsBarButtonItem) items.push_back(actionsBarButtonItem);
  if (switchFileViewItem) items.push_back(switchFileViewItem);
  navigationItem()->setRightBarButtonItems(std::move(items));
}

void FTFileListBaseViewController::showClipboard(bool show, bool animated) {
  if (clipboardButtonLayoutConstraint) {
    const double height = clipboardHeightLayoutConstraint ? clipboardHeightLayoutConstraint->constant() : 0;
    clipboardButtonLayoutConstraint->setConstant(show ? 0 : -height);
  }
  if (!isViewLoaded()) return;
  const std::shared_ptr<oxplatform::View> root = view();
  if (animated) {
    oxplatform::View::animateWithDuration(kClipboardAnimationDuration, [root] { root->layoutIfNeeded(); });
  } else {
    root->layoutIfNeeded();
  }
}

void FTFileListBaseViewController::didTouchActionButton(oxplatform::BarButtonItem& sender) {
  if (!m_baseViewModel) return;
  const std::weak_ptr<FTFileListBaseViewController> weak = Self();
  const auto sheet = FTActionsController::actionsControllerWithEditBlock(
      [weak] {
        if (const auto screen = weak.lock()) screen->activateEditMode();
      },
      [weak] {
        if (const auto screen = weak.lock()) screen->showCreateFolderDialog();
      },
      [weak] {
        const auto screen = weak.lock();
        if (!screen || !screen->m_baseViewModel) return;
        const std::shared_ptr<FTFileListViewModel> model = screen->m_baseViewModel;
        model->closeSession();
      },
      m_baseViewModel->canEdit(), m_baseViewModel->hasSession());
  if (oxplatform::PopoverPresentationController* popover = sheet->popoverPresentationController()) {
    popover->setBarButtonItem(sender.shared_from_this());
  }
  presentViewController(sheet, true);
}

void FTFileListBaseViewController::activateEditMode() {
  if (tableView) tableView->setEditing(true, true);
  const std::shared_ptr<oxplatform::NavigationItem> item = navigationItem();
  backButton = item->backBarButtonItem();
  const auto done =
      oxplatform::BarButtonItem::itemWithTitle(oxhelper::TLC("IDS_NAVIGATE_DONE"), oxplatform::BarButtonItemStyle::Plain);
  done->setTarget(Self(), &FTFileListBaseViewController::deactivateEditMode);
  item->setLeftBarButtonItem(done);
}

void FTFileListBaseViewController::deactivateEditMode() {
  if (tableView) tableView->setEditing(false, true);
  navigationItem()->setLeftBarButtonItem(backButton);
}

void FTFileListBaseViewController::showRenameDialog(FTElementTableViewCell& cell) {
  if (!tableView || !m_baseViewModel) return;
  const std::optional<oxplatform::IndexPath> indexPath = tableView->indexPathForCell(cell);
  if (!indexPath) return;
  const std::shared_ptr<FTRenameFileViewModel> renameModel = m_baseViewModel->getRenameViewModelAtIndex(indexPath->row);
  if (!renameModel) return;
  const std::weak_ptr<FTFileListBaseViewController> weak = Self();
  const auto dialog = FTRenameFileController::renameFileDialogWithBlock(
      [weak, renameModel](const std::string& name) {
        renameModel->renameFile(name, [weak](const FTError& error) {
          if (const auto screen = weak.lock()) screen->showError(error);
        });
      },
      renameModel->initialFileName());
  presentViewController(dialog, true);
}

void FTFileListBaseViewController::showCreateFolderDialog() {
  if (!m_baseViewModel) return;
  const std::shared_ptr<FTCreateFolderViewModel> createModel = m_baseViewModel->getCreateFolderViewModel();
  if (!createModel) return;
  const std::weak_ptr<FTFileListBaseViewController> weak = Self();
  const auto dialog = FTCreateFolderController::createFolderDialogWithBlock(
      [weak, createModel](const std::string& name) {
        createModel->createFolder(name, [weak](const FTError& error) {
          if (const auto screen = weak.lock()) screen->showError(error);
        });
      },
      createModel->proposedFolderName());
  presentViewController(dialog, true);
}

void FTFileListBaseViewController::showError(const FTError& error) {
  if (error.localizedDescription.empty()) return;
  const auto alert = oxplatform::AlertController::alertControllerWithTitle(
      oxhelper::TLC("IDS_ERROR"), oxplatform::PlatformString::StringWithUtf8(error.localizedDescription),
      oxplatform::AlertControllerStyle::Alert);
  alert->addAction(oxplatform::AlertAction::actionWithTitle(oxhelper::TLC("IDS_OK"),
                                                            oxplatform::AlertActionStyle::Default, nullptr));
  presentViewController(alert, true);
}

size_t FTFileListBaseViewController::tableViewNumberOfRowsInSection(oxplatform::TableView&, size_t) {
  return m_baseViewModel ? m_baseViewModel->getNumberOfFiles() : 0;
}

std::shared_ptr<oxplatform::TableViewCell> FTFileListBaseViewController::tableViewCellForRowAtIndexPath(
    oxplatform::TableView& table, oxplatform::IndexPath indexPath) {
  const std::shared_ptr<FTElementViewModel> row =
      m_baseViewModel ? m_baseViewModel->getElementAtIndex(indexPath.row) : nullptr;
  const std::uint32_t fileType = row ? row->fileType() : FTElement::kFile;
  const std::string identifier = reuseIdentifierForFileType(fileType);
  std::shared_ptr<oxplatform::TableViewCell> cell = table.dequeueReusableCellWithIdentifier(identifier);
  if (!cell) cell = makeCellWithIdentifier(identifier);
  if (fileType == FTElement::kAssetsRoot) return cell;
  if (const auto element = std::dynamic_pointer_cast<FTElementTableViewCell>(cell)) {
    element->setViewModel(row);
    element->setDelegate(TakesCellDelegate(fileType) ? Self() : nullptr);
  }
  return cell;
}

bool FTFileListBaseViewController::tableViewCanEditRowAtIndexPath(oxplatform::TableView&,
                                                                  oxplatform::IndexPath indexPath) {
  return m_baseViewModel && m_baseViewModel->isItemEditableAtIndex(indexPath.row);
}

oxplatform::TableViewCellEditingStyle FTFileListBaseViewController::tableViewEditingStyleForRowAtIndexPath(
    oxplatform::TableView&, oxplatform::IndexPath) {
  return oxplatform::TableViewCellEditingStyle::Delete;
}

void FTFileListBaseViewController::tableViewCommitEditingStyle(oxplatform::TableView&,
                                                               oxplatform::TableViewCellEditingStyle style,
                                                               oxplatform::IndexPath indexPath) {
  if (style != oxplatform::TableViewCellEditingStyle::Delete || !m_baseViewModel) return;
  // The model stays while its own call runs.
  const std::shared_ptr<FTFileListViewModel> model = m_baseViewModel;
  model->removeFileAtindex(indexPath.row);
}

std::shared_ptr<oxplatform::TableViewCell> FTFileListBaseViewController::makeCellWithIdentifier(
    const std::string& identifier) {
  if (identifier == kAssetsRootIdentifier) {
    auto cell = std::make_shared<FTAssetsRootTableViewCell>(oxplatform::TableViewCellStyle::Default, identifier);
    cell->awakeFromNib();
    return cell;
  }
  return std::make_shared<FTElementTableViewCell>(identifier);
}

}  // namespace oxgui
