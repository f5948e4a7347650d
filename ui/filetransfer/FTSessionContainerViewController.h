#pragma once
// The session screen: while a file-transfer session runs, two full-size
// panes, the device's files and the partner's files, one in front at a
// time (the device's first). Each pane is a navigation stack of lists,
// embedded when the screen loads: "embedLocalFiles" (the device-side stack,
// over the session's device root, with this screen as its container) and
// "embedRemoteFiles" (a navigation stack whose first screen is the
// partner's root list, with this screen as its container). Switching brings
// the chosen pane to the front and flips the screen's view in 0.5 seconds,
// from the left to the device's files, from the right to the partner's.
//
// The screen presents the transfer progress dialog for the session's
// progress dialog handler ("showProgress", the dialog's model as sender)
// and dismisses it, animated, on the handler's close request. A close
// request dismisses only the dialog this screen presented, and only while
// it is up: what else is presented (an alert) stays. A new dialog while one
// is up takes its place (the old one goes without animation), so that the
// dialog shown is always the one the handler feeds. The blocks hold the
// screen weakly. Main thread only.
#include <memory>
#include <string>

#include "platform/ui/Storyboard.h"
#include "platform/ui/View.h"
#include "ui/filetransfer/FTLocalFilesNavigationController.h"
#include "ui/filetransfer/FTProgressDialogViewModel.h"
#include "ui/filetransfer/FTSessionContainerViewControllerDelegate.h"
#include "ui/filetransfer/FTSessionViewModel.h"
#include "ui/widgets/OXViewController.h"

namespace oxgui {

class FTProgressViewController;

class FTSessionContainerViewController : public OXViewController,
                                         public FTSessionContainerViewControllerDelegate,
                                         public FTSessionViewModelReceiver {
 public:
  static constexpr char kSceneIdentifier[] = "FTSessionContainerViewController";
  static constexpr char kEmbedLocalFilesSegue[] = "embedLocalFiles";
  static constexpr char kEmbedRemoteFilesSegue[] = "embedRemoteFiles";
  static constexpr char kShowProgressSegue[] = "showProgress";
  static constexpr double kFlipDuration = 0.5;

  // The sender of "showProgress".
  struct ProgressSender {
    std::shared_ptr<FTProgressDialogViewModel> viewModel;
  };

  // Set before the view loads.
  std::shared_ptr<FTSessionViewModel> viewModel;
  void setSessionViewModel(std::shared_ptr<FTSessionViewModel> model) override { viewModel = std::move(model); }

  // Made by loadView: both fill the screen, the device pane's in front.
  std::shared_ptr<oxplatform::View> localFilesContainerView;
  std::shared_ptr<oxplatform::View> remoteFilesContainerView;

  void loadView() override;
  void viewDidLoad() override;
  void prepareForSegue(oxplatform::StoryboardSegue& segue, const void* sender) override;
  std::shared_ptr<oxplatform::View> containerViewForEmbedSegue(const std::string& identifier) override;

  void bindWithViewModel();
  void showLocalFiles() override;
  void showRemoteFiles() override;

  // What the handler's blocks do.
  void showProgressDialog(const std::shared_ptr<FTProgressDialogViewModel>& dialogViewModel);
  void closeProgressDialog();

 private:
  void Flip(const std::shared_ptr<oxplatform::View>& pane, oxplatform::View::AnimationTransition transition);

  // The dialog this screen presented last.
  std::weak_ptr<FTProgressViewController> m_progressDialog;
};

}  // namespace oxgui
