#pragma once
// The navigation stack of the device's files: the browser that waits for a
// file-transfer session (over the offline root, made when none is given),
// or the device pane of the session screen (over the online root the
// screen gives it). Its first screen is a device-side list
// (FTLocalFileListViewController) that gets the root's list model, the
// factories and the container. A session reported by the root presents the
// session screen ("showSession"; what is presented over the stack goes
// first, without animation); its end dismisses it, animated, and the stack
// takes handed-over files again. A file handed over by another application
// returns the stack to its first screen and opens the folder of such files
// there ("showUserTempFolder"). Blocks hold the stack weakly. Main thread.
#include <memory>

#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "ui/filetransfer/FTConnectViewModelFactoriesInterface.h"
#include "ui/filetransfer/FTLocalFilesViewModel.h"
#include "ui/filetransfer/FTLocalRootViewModel.h"
#include "ui/filetransfer/FTSessionContainerViewControllerDelegate.h"

namespace oxgui {

// The session screen as the stack presents it: it takes the session's
// model before its view loads.
class FTSessionViewModelReceiver {
 public:
  virtual ~FTSessionViewModelReceiver() = default;
  virtual void setSessionViewModel(std::shared_ptr<FTSessionViewModel> viewModel) = 0;
};

class FTLocalFilesNavigationController : public oxplatform::NavigationController {
 public:
  static constexpr char kShowSessionSegue[] = "showSession";

  std::shared_ptr<FTLocalRootViewModel> viewModel;
  std::shared_ptr<FTConnectViewModelFactoriesInterface> connectViewModelFactories;
  std::shared_ptr<FTSessionContainerViewControllerDelegate> containerDelegate() const {
    return m_containerDelegate.lock();
  }
  void setContainerDelegate(const std::shared_ptr<FTSessionContainerViewControllerDelegate>& delegate) {
    m_containerDelegate = delegate;
  }
  const std::shared_ptr<FTSessionViewModel>& activeSessionViewModel() const { return m_activeSessionViewModel; }

  // Gives the first screen its model before the stack loads that screen's
  // view (the platform's stack does so as its own view loads).
  void loadView() override;
  void viewDidLoad() override;
  void prepareForSegue(oxplatform::StoryboardSegue& segue, const void* sender) override;

  void registerForNewSandboxFile();
  void showLocalFileListWithViewModel(std::shared_ptr<FTLocalFilesViewModel> listViewModel);
  void sessionChanged(std::shared_ptr<FTSessionViewModel> sessionViewModel);

 private:
  std::weak_ptr<FTSessionContainerViewControllerDelegate> m_containerDelegate;
  std::shared_ptr<FTSessionViewModel> m_activeSessionViewModel;
};

}  // namespace oxgui
