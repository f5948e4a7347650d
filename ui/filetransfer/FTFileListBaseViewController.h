#pragma once
// The screen both file lists share, the device's and the partner's: a table
// of the list model's elements, the clipboard bar at the bottom while
// entries are marked, the list's title, an actions button (edit, create
// folder, disconnect) and, on some lists, a button that switches to the
// other side. It reads everything through FTFileListViewModel and does not
// know which side it shows; the list screens derive from it, set its model
// before its view loads and add their own navigation.
//
// - Cells by the row's kind, with their reuse identifiers: 0 "folderElement"
//   and 1, 3 "specialFolderElement", 2 "assetFolderElement", 5 "assetsRoot"
//   (the photo-library row, without a row model), 4, 6, 7 and any other
//   "regularElement". Folder, file, photo and other rows take this screen as
//   their cell delegate (rename in edit mode); the others none. A cell the
//   table has none of in its pool is made by makeCellWithIdentifier.
// - The bar follows the model's showClipboard: shown with its bottom
//   constraint at 0, hidden at minus the bar's height; the first position
//   is set without animation when the view loads, later ones inside an
//   animation of 0.25 seconds.
// - The right items follow showActions: the actions item, then the switch
//   item when there is one; without actions only the switch item, or none.
// - Every row the model lets be edited offers delete; the delete asks the
//   model to remove the entry and leaves the rows to the model's refresh.
// - Edit mode: the table edits, the left item becomes "IDS_NAVIGATE_DONE",
//   which leaves edit mode and restores the back item saved on entry.
// - The table starts below the navigation bar of the stack it is shown in
//   (none hidden: at the top), so that no row lies under the bar.
// - Errors of the dialogs show in an alert titled "IDS_ERROR" with their
//   description and "IDS_OK"; an error without a description shows nothing.
// Blocks and bindings hold the screen weakly. Main thread only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"
#include "ui/filetransfer/FTElementTableViewCell.h"
#include "ui/filetransfer/FTError.h"
#include "ui/filetransfer/FTFileListViewModel.h"
#include "ui/support/KVOControllerHelper.h"
#include "ui/widgets/OXViewController.h"

namespace oxgui {

class FTFileListBaseViewController : public OXViewController,
                                     public oxplatform::TableViewDataSource,
                                     public oxplatform::TableViewDelegate,
                                     public FTElementTableViewCellDelegate {
 public:
  static constexpr char kFolderElementIdentifier[] = "folderElement";
  static constexpr char kSpecialFolderElementIdentifier[] = "specialFolderElement";
  static constexpr char kAssetFolderElementIdentifier[] = "assetFolderElement";
  static constexpr char kAssetsRootIdentifier[] = "assetsRoot";
  static constexpr char kRegularElementIdentifier[] = "regularElement";
  static constexpr double kClipboardAnimationDuration = 0.25;

  // A screen whose view comes from the nib of that name; without one (or
  // when the nib sets no table) the view is laid out here: the table above
  // the clipboard bar's container, which sits at the bottom.
  explicit FTFileListBaseViewController(std::string nibName = std::string());

  // The reuse identifier of the rows of that kind.
  static const char* reuseIdentifierForFileType(std::uint32_t fileType);

  const std::shared_ptr<FTFileListViewModel>& baseViewModel() const { return m_baseViewModel; }
  // Set before the view loads.
  void setBaseViewModel(std::shared_ptr<FTFileListViewModel> viewModel) { m_baseViewModel = std::move(viewModel); }

  // Outlets (a nib's, or made by loadView).
  std::shared_ptr<oxplatform::TableView> tableView;
  // Holds the clipboard bar (the list screens embed it).
  std::shared_ptr<oxplatform::View> clipboardContainerView;
  // The bar's bottom below the view's bottom edge: 0 shows the bar.
  std::shared_ptr<oxplatform::LayoutConstraint> clipboardButtonLayoutConstraint;
  std::shared_ptr<oxplatform::LayoutConstraint> clipboardHeightLayoutConstraint;
  std::shared_ptr<oxplatform::BarButtonItem> actionsBarButtonItem;
  // Optional: switches to the other side's list.
  std::shared_ptr<oxplatform::BarButtonItem> switchFileViewItem;
  // The navigation item's back item, saved while in edit mode.
  std::shared_ptr<oxplatform::BarButtonItem> backButton;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillLayoutSubviews() override;

  void bindWithViewModel();
  void showActionsStateChanged(bool showActions);
  void showClipboard(bool show, bool animated);
  // The actions sheet, anchored at the tapped item.
  void didTouchActionButton(oxplatform::BarButtonItem& sender);

  void activateEditMode();
  void deactivateEditMode();
  void showRenameDialog(FTElementTableViewCell& cell) override;
  void showCreateFolderDialog();
  void showError(const FTError& error);

  // Table data source and delegate.
  size_t tableViewNumberOfRowsInSection(oxplatform::TableView& table, size_t section) override;
  std::shared_ptr<oxplatform::TableViewCell> tableViewCellForRowAtIndexPath(oxplatform::TableView& table,
                                                                            oxplatform::IndexPath indexPath) override;
  bool tableViewCanEditRowAtIndexPath(oxplatform::TableView& table, oxplatform::IndexPath indexPath) override;
  oxplatform::TableViewCellEditingStyle tableViewEditingStyleForRowAtIndexPath(
      oxplatform::TableView& table, oxplatform::IndexPath indexPath) override;
  void tableViewCommitEditingStyle(oxplatform::TableView& table, oxplatform::TableViewCellEditingStyle style,
                                   oxplatform::IndexPath indexPath) override;

 protected:
  // A new cell for the identifier when the table's pool has none: the
  // photo-library row for "assetsRoot", an element row otherwise.
  virtual std::shared_ptr<oxplatform::TableViewCell> makeCellWithIdentifier(const std::string& identifier);

 private:
  std::shared_ptr<FTFileListBaseViewController> Self();
  void LayOutDefaultView(const std::shared_ptr<oxplatform::View>& holder);
  // How far the shown navigation bar reaches into this screen's view.
  double TopBarInset();

  std::shared_ptr<FTFileListViewModel> m_baseViewModel;
  // The table's top below the view's top (the default layout's).
  std::shared_ptr<oxplatform::LayoutConstraint> m_tableTopConstraint;
  KVOControllerHelper m_kvo;
};

}  // namespace oxgui
