/*
 * Runs the partner's file list as a screen built from its storyboard, inside a navigation
 * controller and a shown window, with the clipboard bar as its child. A tap on the bar's button
 * drops the clipboard into the folder on show, which ends either in recorded upload messages or in
 * an alert. Switching sides goes to the container delegate, which notes the calls. The clipboard,
 * session and recorder are shared by the models a test makes, so a test that shows several screens
 * clears what the last round left.
 */
#include "ui/filetransfer/FTRemoteFileListViewController.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/NSStringTranslation.h"
#include "platform/AppHome.h"
#include "platform/Bundle.h"
#include "platform/Image.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "tests/support/UiDriver.h"
#include "tests/ui/filetransfer/RecordingFTOperations.h"
#include "ui/filetransfer/FTClipboard.h"
#include "ui/filetransfer/FTClipboardViewController.h"
#include "ui/filetransfer/FTElement.h"
#include "ui/filetransfer/FTRemoteFilesViewModel.h"
#include "ui/filetransfer/FTSession.h"
#include "ui/filetransfer/FTURL.h"
#include "ui/filetransfer/FileTransferStoryboards.h"

namespace oxtest::ft_remote_file_list_view_controller_test {

namespace {

namespace fs = std::filesystem;
using namespace oxplatform;
using oxgui::FTClipboardViewController;
using oxgui::FTElement;
using oxgui::FTRemoteFileListViewController;
using oxgui::FTRemoteFilesViewModel;
using oxgui::FTURL;
using Messages = std::vector<std::string>;

std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }
std::string T(const char* id) { return Text(oxhelper::TLC(id)); }

class Container : public oxgui::FTSessionContainerViewControllerDelegate {
 public:
  void showLocalFiles() override { calls.push_back("local"); }
  void showRemoteFiles() override { calls.push_back("remote"); }
  std::vector<std::string> calls;
};

class FTRemoteFileListViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::ResetTranslationForTesting();
    oxhelper::SetBundleForTranslation(Bundle::mainBundle());
    oxgui::RegisterFileTransferStoryboards();
    // Gives the device side a real file at a known path, which the drop test puts on the
    // clipboard.
    std::ofstream(AppHome::Documents() / "mine.txt") << "m";
  }
  void TearDown() override {
    // A test can fail before Show has made a window, so the pointer is checked first.
    if (window) window->setHidden(true);
    driver.Pump();
    window.reset();
    navigation.reset();
    // Storyboards are registered by name for the whole process, so they are taken back here and do
    // not reach the next test.
    Storyboard::unregisterStoryboard("FTLocalFileList");
    Storyboard::unregisterStoryboard("FTDocument");
    oxgui::FTLocalFilesViewModel::setDocumentViewModelMaker(nullptr);
    oxhelper::ResetTranslationForTesting();
  }
  // The storyboard's partner list over the model, pushed in a shown window.
  std::shared_ptr<FTRemoteFileListViewController> Show(std::shared_ptr<FTRemoteFilesViewModel> model) {
    auto screen = std::dynamic_pointer_cast<FTRemoteFileListViewController>(
        Storyboard::storyboardWithName("FTLocalFileList")
            ->instantiateViewControllerWithIdentifier("FTRemoteFileListViewController"));
    EXPECT_TRUE(screen);
    // A gtest ASSERT cannot be used in a function that returns a value, so a failed cast is
    // reported above and handed on as null, which the callers assert on.
    if (!screen) return nullptr;
    // The model and the delegate go in before the window shows the screen, since showing it loads
    // the view that needs them.
    screen->viewModel = std::move(model);
    screen->setContainerDelegate(container);
    navigation = NavigationController::withRootViewController(screen);
    window = std::make_shared<Window>();
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    driver.Pump();
    return screen;
  }
  static std::shared_ptr<FTClipboardViewController> Bar(FTRemoteFileListViewController& screen) {
    for (const auto& child : screen.childViewControllers()) {
      if (auto bar = std::dynamic_pointer_cast<FTClipboardViewController>(child)) return bar;
    }
    return nullptr;
  }

  UiDriver driver;
  std::shared_ptr<Container> container = std::make_shared<Container>();
  std::shared_ptr<RecordingFTOperations> operations = std::make_shared<RecordingFTOperations>();
  std::shared_ptr<oxgui::FTSession> session = std::make_shared<oxgui::FTSession>(operations);
  std::shared_ptr<oxgui::FTClipboard> clipboard = std::make_shared<oxgui::FTClipboard>();
  std::shared_ptr<NavigationController> navigation;
  std::shared_ptr<Window> window;
};

}  // namespace

// The bar's drop (device entries marked, action 4) in the partner's root,
// which takes no upload: the alert, the clipboard kept. In a partner folder:
// the upload into it, the clipboard emptied, no alert.
TEST_F(FTRemoteFileListViewControllerTest, ADropUploadsIntoAFolderAndInTheRootShowsTheAlert) {
  const std::string mine = (AppHome::Documents() / "mine.txt").string();
  struct Case {
    const char* folder;  // null: the partner's root
    Messages sent;
    bool alert;
  };
  const Case cases[] = {
      {nullptr, {}, true},
      {"/p", {"setRemotePath: /p", "setLocalPath: " + AppHome::Documents().string(), "uploadFiles: [" + mine + "]"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder ? c.folder : "root");
    // The case with the alert leaves its entry on the clipboard, so the next case would start with
    // a leftover.
    clipboard->resetClipboard();
    clipboard->addFileToClipboard(FTURL::localURLWithPath(mine));
    const auto model = c.folder ? FTRemoteFilesViewModel::initWithPath(
                                      FTElement::elementWithRemotePath(FTURL::remoteURLWithPath(c.folder),
                                                                       FTElement::kFolder, 0),
                                      session, clipboard)
                                : FTRemoteFilesViewModel::initRootWithSession(session, clipboard);
    const auto screen = Show(model);
    ASSERT_TRUE(screen);
    // Drops whatever showing the screen has sent, so that the comparison below sees the messages
    // of the drop alone.
    operations->Take();
    const auto bar = Bar(*screen);
    ASSERT_TRUE(bar && bar->clipboardCopyPasteButton);
    EXPECT_EQ(bar->delegate(), screen);
    EXPECT_EQ(bar->view()->superview(), screen->clipboardContainerView);
    ASSERT_TRUE(driver.TapButton(*bar->clipboardCopyPasteButton)) << driver.Dump();
    driver.Pump();
    // Both paths have to go out before the upload that relies on them; in the root not even a path
    // is sent.
    EXPECT_EQ(operations->Take(), c.sent);
    // The refused entry stays for a drop elsewhere, while an accepted one is used up.
    EXPECT_EQ(clipboard->itemCount(), c.alert ? 1u : 0u);
    const auto alert = driver.TopAlert();
    ASSERT_EQ(static_cast<bool>(alert), c.alert);
    if (alert) {
      EXPECT_EQ(alert->preferredStyle(), AlertControllerStyle::Alert);
      EXPECT_EQ(Text(alert->title()), T("IDS_ERROR"));
      EXPECT_EQ(Text(alert->message()), T("IDS_FT_INVALID_REMOTE_SELECTION"));
      // If a lookup without an entry gave back the id, both sides of the comparison above would
      // hold the id and agree. This rules that out.
      EXPECT_NE(Text(alert->message()), "IDS_FT_INVALID_REMOTE_SELECTION");
      ASSERT_EQ(alert->actions().size(), 1u);
      EXPECT_EQ(alert->actions()[0]->style(), AlertActionStyle::Default);
      ASSERT_TRUE(driver.TapAlertAction(T("IDS_OK")));
      driver.Pump();
      EXPECT_FALSE(driver.TopAlert());
    }
    EXPECT_TRUE(container->calls.empty());
    // Show replaces the window on the next pass and TearDown only reaches the last one, so each
    // case hides its own.
    window->setHidden(true);
    driver.Pump();
  }
}

// The switch item and the bar's own switch both go to the device's files;
// the item shows a title on a regular width and the image on a compact one.
TEST_F(FTRemoteFileListViewControllerTest, TheSwitchesGoToTheDevicesFilesAndTheItemFollowsTheWidth) {
  const auto screen = Show(FTRemoteFilesViewModel::initRootWithSession(session, clipboard));
  ASSERT_TRUE(screen && screen->localFilesBarButtonItem);
  // The same object under two names, so a change made through either one shows in both.
  EXPECT_EQ(screen->switchFileViewItem, screen->localFilesBarButtonItem);
  ASSERT_TRUE(driver.TapBarItem(*screen->localFilesBarButtonItem));
  // Called directly, as the second way to switch. From the partner's list the other side is the
  // device, hence "local" twice.
  screen->showOtherSide();
  EXPECT_EQ(container->calls, (std::vector<std::string>{"local", "local"}));

  EXPECT_FALSE(screen->localFilesBarButtonItem->title());  // a phone: compact
  ASSERT_TRUE(screen->localFilesBarButtonItem->image());
  EXPECT_EQ(screen->localFilesBarButtonItem->image()->name(), "showremotefiles");
  TraitCollection regular;
  regular.horizontalSizeClass = SizeClass::Regular;
  // The traits are handed straight to the screen and the window keeps its size, so the item has to
  // follow the argument and not the current width.
  screen->willTransitionToTraitCollection(regular);
  EXPECT_EQ(Text(screen->localFilesBarButtonItem->title()), T("IDS_FT_SHOW_LOCAL"));
  EXPECT_NE(Text(screen->localFilesBarButtonItem->title()), "IDS_FT_SHOW_LOCAL");
  // The image has to go when the title comes, so that the item shows one of the two and not both.
  EXPECT_FALSE(screen->localFilesBarButtonItem->image());
}

}  // namespace oxtest::ft_remote_file_list_view_controller_test
