#pragma once
// The main screen: the device ID in a badge, a coloured status indicator with
// the status text, a hint and a button that shares the ID; an action button
// opens a menu with Files and Options. It reads the user settings
// "Is_Logged_In", "NetworkAvail", "ClientIdOfSession" and "CGSComplexStatus"
// and follows the settings' notifications.
//
// The ID and login notifications come on the thread that changed a setting:
// they only hand the update to the main thread, which reads the settings and
// sets the badge, so updates reach the badge in the order they were read.
// Notification handlers and hand-overs hold the screen weakly; the action
// menu's handlers hold it until the menu is gone.
//
// The screens behind the menu are built elsewhere and reached by name: the
// storyboard "FTLocalFileList" (its initial controller takes a local files
// view model), the segue "showOptions", and the log screen with the nib
// "LogView".

#include <functional>
#include <memory>
#include <string>

#include "platform/NotificationCenter.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Control.h"
#include "platform/ui/Label.h"
#include "ui/screens/OXStatusColorForState.h"
#include "ui/screens/RSIDLabel.h"
#include "ui/widgets/OXBarButtonItem.h"
#include "ui/widgets/OXBarButtonItemContainer.h"
#include "ui/widgets/OXViewController.h"
#include "ui/widgets/RSNoteLabel.h"

namespace oxhelper {
class ISettings;
}

namespace oxgui {

// The local files' view model, built by the file-transfer screens.
class ILocalFilesViewModel {
 public:
  virtual ~ILocalFilesViewModel() = default;
};
// A controller that takes a local files view model.
class ILocalFilesViewModelReceiver {
 public:
  virtual ~ILocalFilesViewModelReceiver() = default;
  virtual void setViewModel(std::shared_ptr<ILocalFilesViewModel> model) = 0;
};
// A controller that shows a log file.
class ILogFileViewer {
 public:
  virtual ~ILogFileViewer() = default;
  virtual void setFilename(const std::string& name) = 0;
};

class KQMainViewController : public OXViewController {
 public:
  // Makers of the screens built elsewhere (empty: the entry logs and shows nothing).
  using LocalFilesViewModelMaker = std::function<std::shared_ptr<ILocalFilesViewModel>(const std::wstring& documentPath)>;
  using LogViewControllerMaker = std::function<std::shared_ptr<oxplatform::ViewController>(const std::string& nibName)>;
  static void SetLocalFilesViewModelMaker(LocalFilesViewModelMaker maker);
  // The maker installed (empty when none).
  static LocalFilesViewModelMaker GetLocalFilesViewModelMaker();
  // Gives the local file list (when it takes one) a new model of the
  // documents folder from the maker; other screens open the list this way too.
  static void GiveLocalFilesViewModel(const std::shared_ptr<oxplatform::ViewController>& list);
  static void SetLogViewControllerMaker(LogViewControllerMaker maker);
  // The maker installed (empty when none).
  static LogViewControllerMaker GetLogViewControllerMaker();

  // The settings read: the GUI's user settings unless given.
  // The view comes from the nib of that name when one is given.
  explicit KQMainViewController(std::shared_ptr<oxhelper::ISettings> settings = nullptr, std::string nibName = {});
  ~KQMainViewController() override;

  // Outlets, set by the storyboard.
  std::shared_ptr<RSNoteLabel> m_HintLabel;
  std::shared_ptr<RSIDLabel> m_IDLabel;
  std::shared_ptr<oxplatform::Button> m_SendIDButton;
  std::shared_ptr<oxplatform::View> m_StatusContentContainer;
  std::shared_ptr<oxplatform::View> m_StatusView;
  std::shared_ptr<oxplatform::Label> m_StatusTextLabel;
  // Made in code.
  std::shared_ptr<OXBarButtonItemContainer> m_OptionsButton;
  std::shared_ptr<OXStatusColorForState> m_ImagesForStates;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  bool shouldAutorotate() const override { return true; }
  unsigned supportedInterfaceOrientations() const override { return 30; }
  int preferredStatusBarStyle() const override { return 1; }

  // Any thread: the badge is updated on the main thread.
  void UpdateID();
  void UpdateIsLoggedIn();
  // Main thread: the ID text from the settings to the badge.
  virtual void updateIDLabelInternal();
  void UpdateStatusText();
  void OnActionButton();
  void OpenFiles();
  virtual void OpenOptions();
  void OpenLogfile();
  void OnSendID();
  virtual void ButtonBelowLabelPressed();
  void initButtonBelowLabelInternal();
  void mailComposeControllerDidFinish();

  // "-" unless logged in with a network; else the ID, unsigned, grouped in
  // threes from the left ("123 456 789 0").
  static std::wstring IDTextFor(const oxhelper::ISettings* settings);

 protected:
  std::shared_ptr<oxhelper::ISettings> Settings() const;
  void LogUnknownName(const std::string& name) const;

 private:
  std::shared_ptr<oxhelper::ISettings> m_settings;
  oxplatform::ObservationGroup m_observations;
};

// The sheet of the Files and Options entries, without title or message:
// "IDS_CANCEL", "IDS_KQ_FILES" (only when the documents folder holds an
// entry) and "IDS_KQ_OPTIONS". The actions hold what they call until the
// sheet is gone.
std::shared_ptr<oxplatform::AlertController> FilesAndOptionsSheet(std::function<void()> openFiles,
                                                                   std::function<void()> openOptions);

// Registers the storyboard "MainView": its initial scene "KQMainViewController"
// with the six outlets laid out, and the scene "KQSettings" (the initial
// controller of the storyboard "KQSettings", which stays its storyboard) that
// the segue "showOptions" shows.
void RegisterMainViewStoryboard();

}  // namespace oxgui
