#pragma once
// The screen of one list of the partner's files in the session screen's
// partner pane: the partner's root (drives and special folders) or one
// partner folder. On the shared list screen it adds the next folder's list,
// the clipboard bar's partner-side actions, the switch to the device's files
// and the alert for a drop the shown folder cannot take.
//
// A tapped row of a folder, special folder, drive or the partner's root
// (kinds 0, 1, 3, 7) runs "showFolder" with its cell as sender: the next
// partner list gets that row's model and the same container. Files open
// nothing. "embedClipboard" embeds the clipboard bar with this screen as its
// delegate. Main thread only.
#include <memory>
#include <string>

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Storyboard.h"
#include "ui/filetransfer/FTClipboardViewController.h"
#include "ui/filetransfer/FTFileListBaseViewController.h"
#include "ui/filetransfer/FTLocalFilesBarButtonItem.h"
#include "ui/filetransfer/FTRemoteFilesViewModel.h"
#include "ui/filetransfer/FTSessionContainerViewControllerDelegate.h"

namespace oxgui {

class FTRemoteFileListViewController : public FTFileListBaseViewController,
                                       public FTClipboardViewControllerDelegate {
 public:
  static constexpr char kSceneIdentifier[] = "FTRemoteFileListViewController";
  static constexpr char kShowFolderSegue[] = "showFolder";
  static constexpr char kEmbedClipboardSegue[] = "embedClipboard";

  // Set before the view loads.
  std::shared_ptr<FTRemoteFilesViewModel> viewModel;
  std::shared_ptr<FTSessionContainerViewControllerDelegate> containerDelegate() const {
    return m_containerDelegate.lock();
  }
  void setContainerDelegate(const std::shared_ptr<FTSessionContainerViewControllerDelegate>& delegate) {
    m_containerDelegate = delegate;
  }
  // The switch to the device's files (also the base's switch item).
  std::shared_ptr<FTLocalFilesBarButtonItem> localFilesBarButtonItem;

  void loadView() override;
  void viewDidLoad() override;
  void willTransitionToTraitCollection(const oxplatform::TraitCollection& collection) override;
  void prepareForSegue(oxplatform::StoryboardSegue& segue, const void* sender) override;
  std::shared_ptr<oxplatform::View> containerViewForEmbedSegue(const std::string& identifier) override;

  void didTouchShowMyFiles();
  void transferFiles() override;
  void showOtherSide() override;
  void showInvalidFolderDialog();

  void tableViewDidSelectRowAtIndexPath(oxplatform::TableView& table, oxplatform::IndexPath indexPath) override;

 private:
  std::weak_ptr<FTSessionContainerViewControllerDelegate> m_containerDelegate;
};

}  // namespace oxgui
