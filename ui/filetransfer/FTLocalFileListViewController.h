#pragma once
// The screen of one list of the device's files (initial scene of the
// storyboard "FTLocalFileList"): the documents folder, the device root and
// its folders in a session, the photo library and its albums. On the shared
// list screen it adds the next screens' models, the clipboard bar's local
// actions, the switch to the partner's files and the alert for a drop the
// shown list cannot take.
//
// A tapped row runs its segue with its cell as sender: folders and albums
// (kinds 0, 2) "showFolder", the photo-library row (5) "showAssetGroups",
// files and photos (4, 6) "showFile"; others none. "showUserTempFolder"
// takes the list model to show as sender (a FolderSender). "showConnect"
// has no scene here: it logs "FTLocalFileListViewController: no segue
// showConnect" (300). Main thread only.
#include <memory>
#include <string>

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Storyboard.h"
#include "ui/filetransfer/FTClipboardViewController.h"
#include "ui/filetransfer/FTConnectBarButtonItem.h"
#include "ui/filetransfer/FTConnectViewModelFactoriesInterface.h"
#include "ui/filetransfer/FTFileListBaseViewController.h"
#include "ui/filetransfer/FTLocalFilesViewModel.h"
#include "ui/filetransfer/FTSessionContainerViewControllerDelegate.h"
#include "ui/screens/KQMainViewController.h"

namespace oxgui {

class FTLocalFileListViewController : public FTFileListBaseViewController,
                                      public FTClipboardViewControllerDelegate,
                                      public ILocalFilesViewModelReceiver {
 public:
  static constexpr char kStoryboardName[] = "FTLocalFileList";
  static constexpr char kSceneIdentifier[] = "FTLocalFileListViewController";
  static constexpr char kShowFolderSegue[] = "showFolder";
  static constexpr char kShowAssetGroupsSegue[] = "showAssetGroups";
  static constexpr char kShowFileSegue[] = "showFile";
  static constexpr char kShowUserTempFolderSegue[] = "showUserTempFolder";
  static constexpr char kEmbedClipboardSegue[] = "embedClipboard";
  static constexpr char kConnectSegue[] = "showConnect";

  // The sender of "showUserTempFolder".
  struct FolderSender {
    std::shared_ptr<FTLocalFilesViewModel> viewModel;
  };

  std::shared_ptr<FTLocalFilesViewModel> viewModel;
  std::shared_ptr<FTConnectViewModelFactoriesInterface> connectViewModelFactories;
  std::shared_ptr<FTSessionContainerViewControllerDelegate> containerDelegate() const {
    return m_containerDelegate.lock();
  }
  void setContainerDelegate(const std::shared_ptr<FTSessionContainerViewControllerDelegate>& delegate) {
    m_containerDelegate = delegate;
  }
  // The switch to the partner's files (also the base's switch item).
  std::shared_ptr<FTConnectBarButtonItem> connectItem;

  // The model the main screen and the chat hand over (a local files model).
  void setViewModel(std::shared_ptr<ILocalFilesViewModel> model) override;

  void loadView() override;
  void viewDidLoad() override;
  void willTransitionToTraitCollection(const oxplatform::TraitCollection& collection) override;
  void prepareForSegue(oxplatform::StoryboardSegue& segue, const void* sender) override;
  std::shared_ptr<oxplatform::View> containerViewForEmbedSegue(const std::string& identifier) override;

  void didTouchShowRemoteFilesButton(oxplatform::BarButtonItem& sender);
  void transferFiles() override;
  void showOtherSide() override;
  void showInvalidFolderDialog();

  void tableViewDidSelectRowAtIndexPath(oxplatform::TableView& table, oxplatform::IndexPath indexPath) override;

 private:
  std::weak_ptr<FTSessionContainerViewControllerDelegate> m_containerDelegate;
};

}  // namespace oxgui
