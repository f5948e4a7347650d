/*
 * Shows the local file browser in a window, starts sessions on the default handler and checks the
 * screen that gets presented, through taps, view order and recorded animations. The partner is
 * simulated: outgoing requests land in a recording operations object, and its answers are posted
 * as listings. Presentation, dismissal and listings take effect when the driver pumps, so a pump
 * stands between such a step and its checks. The default handler and several registries outlive a
 * single test, which is why TearDown has to undo what a test did to them.
 */
#include "ui/filetransfer/FTSessionContainerViewController.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/NSStringTranslation.h"
#include "platform/AppHome.h"
#include "platform/Bundle.h"
#include "platform/PlatformString.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "tests/support/UiDriver.h"
#include "tests/ui/filetransfer/PartnerListing.h"
#include "tests/ui/filetransfer/RecordingFTOperations.h"
#include "ui/filetransfer/FTLocalFileListViewController.h"
#include "ui/filetransfer/FTLocalFilesNavigationController.h"
#include "ui/filetransfer/FTProgressViewController.h"
#include "ui/filetransfer/FTRemoteFileListViewController.h"
#include "ui/filetransfer/FTSessionHandler.h"
#include "ui/filetransfer/FileTransferStoryboards.h"

namespace oxtest::ft_session_container_view_controller_test {

namespace {

namespace fs = std::filesystem;
using namespace oxplatform;
using oxgui::FTLocalFileListViewController;
using oxgui::FTLocalFilesNavigationController;
using oxgui::FTProgressViewController;
using oxgui::FTRemoteFileListViewController;
using oxgui::FTSessionContainerViewController;
using oxgui::FTSessionHandler;
using Messages = std::vector<std::string>;
using Transition = View::AnimationTransition;


// The browser's stack as the storyboard makes it (over the offline root,
// which follows the default session handler), shown in a window; sessions
// start on the default handler with a recording operations object.
class FTSessionContainerViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::ResetTranslationForTesting();
    oxhelper::SetBundleForTranslation(Bundle::mainBundle());
    // The device files are created before the stack, so they exist by the time its root list can
    // read the folder.
    fs::create_directories(AppHome::Documents() / "d");
    std::ofstream(AppHome::Documents() / "mine.txt") << "m";
    // The storyboard can be found by name only after this registration.
    oxgui::RegisterFileTransferStoryboards();
    stack = std::dynamic_pointer_cast<FTLocalFilesNavigationController>(
        Storyboard::storyboardWithName("FTLocalFileList")
            ->instantiateViewControllerWithIdentifier("FTLocalFilesNavigationController"));
    // If this fails, the window is never created, but TearDown still runs; that is why it tests
    // window before using it.
    ASSERT_TRUE(stack);
    window = std::make_shared<Window>();
    window->setRootViewController(stack);
    window->makeKeyAndVisible();
    driver.Pump();
  }
  void TearDown() override {
    // The session is closed while the window and stack still exist, and the pump below lets the
    // dismissal finish before they are released.
    handler->closeSession();
    if (window) window->setHidden(true);
    driver.Pump();
    window.reset();
    stack.reset();
    // Registered storyboards, the document model maker and the recorded animations are static
    // state and would otherwise reach the next test.
    Storyboard::unregisterStoryboard("FTLocalFileList");
    Storyboard::unregisterStoryboard("FTDocument");
    oxgui::FTLocalFilesViewModel::setDocumentViewModelMaker(nullptr);
    View::clearRecordedAnimations();
    oxhelper::ResetTranslationForTesting();
  }

  // Starts a session; the session screen the stack presents for it.
  std::shared_ptr<FTSessionContainerViewController> StartSession() {
    // The screen is not created here: the stack reacts to the handler and presents it during the
    // pump. The result is null if something else, or nothing, is presented, so callers assert it
    // first.
    handler->startSession(operations);
    driver.Pump();
    return std::dynamic_pointer_cast<FTSessionContainerViewController>(stack->presentedViewController());
  }
  // Gives the first direct child of the wanted type, or null; it doesn't search deeper.
  template <class T>
  static std::shared_ptr<T> Child(FTSessionContainerViewController& screen) {
    for (const auto& child : screen.childViewControllers()) {
      if (auto found = std::dynamic_pointer_cast<T>(child)) return found;
    }
    return nullptr;
  }
  // The device pane's stack and the partner pane's stack.
  static std::shared_ptr<FTLocalFilesNavigationController> LocalPane(FTSessionContainerViewController& screen) {
    return Child<FTLocalFilesNavigationController>(screen);
  }
  static std::shared_ptr<NavigationController> RemotePane(FTSessionContainerViewController& screen) {
    for (const auto& child : screen.childViewControllers()) {
      // The device pane's stack is skipped first, because a cast to the general
      // NavigationController would not tell the two panes apart.
      if (std::dynamic_pointer_cast<FTLocalFilesNavigationController>(child)) continue;
      if (auto found = std::dynamic_pointer_cast<NavigationController>(child)) return found;
    }
    return nullptr;
  }
  // Delivers the partner folder's listing.
  void Deliver(const std::string& basePath, const std::vector<PartnerEntry>& entries) {
    RecordingFTOperations::PostFolderListing(PartnerListing(basePath, entries));
    driver.Pump();
  }
  // Taps the partner list's row of the name; the list it opened.
  std::shared_ptr<FTRemoteFileListViewController> Open(NavigationController& pane,
                                                       FTRemoteFileListViewController& list, const std::string& name) {
    // The row is looked up by name because the list sorts its entries, so the order of delivery
    // says nothing about the index. The listing must have been delivered before. A missing name
    // records a failure and returns null instead of tapping a wrong row.
    std::optional<std::size_t> row;
    for (std::size_t i = 0; i < list.viewModel->getNumberOfFiles(); ++i) {
      if (list.viewModel->getElementAtIndex(i)->fileName() == name) row = i;
    }
    EXPECT_TRUE(row) << name;
    if (!row) return nullptr;
    EXPECT_TRUE(driver.SelectRow(*list.tableView, {0, *row}));
    driver.Pump();
    // The tap pushes the new list during the pump, so the top of the stack is read only
    // afterwards. It is null if the top controller is not a partner list.
    return std::dynamic_pointer_cast<FTRemoteFileListViewController>(pane.topViewController());
  }
  static std::shared_ptr<View> Front(FTSessionContainerViewController& screen) {
    // Later subviews are drawn over earlier ones, so the last one is the pane the user sees. The
    // view must have at least one subview.
    return screen.view()->subviews().back();
  }

  UiDriver driver;
  std::shared_ptr<FTSessionHandler> handler = FTSessionHandler::defaultHandler();
  // New for each test, so Take() never returns messages from an earlier one.
  std::shared_ptr<RecordingFTOperations> operations = std::make_shared<RecordingFTOperations>();
  std::shared_ptr<FTLocalFilesNavigationController> stack;
  std::shared_ptr<Window> window;
};

}  // namespace

// A session started under an alert: the alert goes, the session screen comes
// with the session's model, the device pane in front over the session's
// device root and the partner pane over the partner's root list, both with
// the screen as their container. Its end dismisses the screen, and the
// blocks it gave the progress handler then do nothing.
TEST_F(FTSessionContainerViewControllerTest, TheSessionScreenEmbedsBothPanesAndGoesWithTheSession) {
  const auto alert = AlertController::alertControllerWithTitle(PlatformString::StringWithUtf8("a"), nullptr,
                                                                AlertControllerStyle::Alert);
  // Occupies the stack's presentation before the session starts, so the session screen can appear
  // only once the alert has gone.
  ASSERT_TRUE(stack->presentViewController(alert, false));
  driver.Pump();
  auto screen = StartSession();
  ASSERT_TRUE(screen) << driver.Dump();
  ASSERT_TRUE(screen->viewModel);
  EXPECT_EQ(screen->viewModel->sessionHandler(), handler);
  EXPECT_EQ(screen->viewModel->remoteFilesRootViewModel()->session(), handler->activeSession());
  // A single request shows that building the screen creates the partner's root list once, without
  // a second listing request.
  EXPECT_EQ(operations->Take(), Messages{"requestDirWithPath:isInitialRequest:  0"});

  auto local = LocalPane(*screen);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->viewModel, screen->viewModel->localFilesRootViewModel());
  EXPECT_EQ(local->containerDelegate(), screen);
  EXPECT_EQ(local->view()->superview(), screen->localFilesContainerView);
  // The first controller of a navigation stack is its root, here the device's top folder.
  auto deviceRoot = std::dynamic_pointer_cast<FTLocalFileListViewController>(local->viewControllers().front());
  ASSERT_TRUE(deviceRoot);
  ASSERT_TRUE(deviceRoot->viewModel);
  EXPECT_TRUE(deviceRoot->viewModel->hasSession());
  EXPECT_EQ(deviceRoot->baseViewModel(), deviceRoot->viewModel);
  EXPECT_EQ(deviceRoot->containerDelegate(), screen);

  auto remote = RemotePane(*screen);
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->view()->superview(), screen->remoteFilesContainerView);
  auto partnerRoot = std::dynamic_pointer_cast<FTRemoteFileListViewController>(remote->viewControllers().front());
  ASSERT_TRUE(partnerRoot);
  EXPECT_EQ(partnerRoot->viewModel, screen->viewModel->remoteFilesRootViewModel());
  EXPECT_EQ(partnerRoot->containerDelegate(), screen);
  EXPECT_EQ(Front(*screen), screen->localFilesContainerView);

  // The partner's root shows a drive, a special folder and a file alike, hence three rows.
  Deliver("", {{"C:", "root"}, {"Docs", "special"}, {"boot.ini"}});
  EXPECT_EQ(partnerRoot->tableView->numberOfRowsInSection(0), 3u);

  const std::weak_ptr<FTSessionContainerViewController> weak = screen;
  // The test's own references are released before the session closes, so that the weak pointer
  // tells whether the app's objects still hold the screen.
  screen.reset();
  local.reset();
  deviceRoot.reset();
  remote.reset();
  partnerRoot.reset();
  handler->closeSession();
  driver.Pump();
  EXPECT_FALSE(stack->presentedViewController());
  EXPECT_FALSE(stack->activeSessionViewModel());
  EXPECT_TRUE(weak.expired());
  // The screen is destroyed by now, so a block that still relied on it would either present
  // something or touch a dead object.
  handler->progressDialogHandler()->showProgressDialog();
  driver.Pump();
  EXPECT_FALSE(stack->presentedViewController());
}

// Each switch brings its pane to the front and flips the screen's view in
// half a second: from the right to the partner's files, from the left to the
// device's. Folders opened in the partner pane keep the container, so the
// switch works three folders deep.
TEST_F(FTSessionContainerViewControllerTest, TheSwitchesFlipThePanesFromAnyDepth) {
  const auto screen = StartSession();
  ASSERT_TRUE(screen);
  const auto deviceRoot =
      std::dynamic_pointer_cast<FTLocalFileListViewController>(LocalPane(*screen)->viewControllers().front());
  const auto remote = RemotePane(*screen);
  ASSERT_TRUE(deviceRoot && remote);
  const auto partnerRoot = std::dynamic_pointer_cast<FTRemoteFileListViewController>(remote->viewControllers().front());
  ASSERT_TRUE(partnerRoot);
  // Removes whatever was recorded while the screen was being set up, so the count of three below
  // covers the switches alone.
  View::clearRecordedAnimations();

  ASSERT_TRUE(driver.TapBarItem(*deviceRoot->connectItem));
  EXPECT_EQ(Front(*screen), screen->remoteFilesContainerView);

  // Each level's listing is delivered before a row is opened, since Open can find only rows that
  // the list already has.
  Deliver("", {{"C:", "root"}});
  const auto drive = Open(*remote, *partnerRoot, "C:");
  ASSERT_TRUE(drive) << driver.Dump();
  Deliver("C:", {{"Data", "dir"}, {"x.txt"}});
  const auto data = Open(*remote, *drive, "Data");
  ASSERT_TRUE(data);
  Deliver("C:/Data", {{"Deep", "dir"}});
  const auto deep = Open(*remote, *data, "Deep");
  ASSERT_TRUE(deep);
  // The root, C:, Data and Deep.
  EXPECT_EQ(remote->viewControllers().size(), 4u);
  EXPECT_EQ(deep->viewModel->directory()->url()->path(), "C:/Data/Deep");
  // Each list asks once, when it is opened; neither the switch nor the deliveries cause another
  // request.
  EXPECT_EQ(operations->Take(), (Messages{"requestDirWithPath:isInitialRequest:  0",
                                          "requestDirWithPath:isInitialRequest: C: 0",
                                          "requestDirWithPath:isInitialRequest: C:/Data 0",
                                          "requestDirWithPath:isInitialRequest: C:/Data/Deep 0"}));
  // The container is handed on from list to list with each push. Without it the deepest list's bar
  // item would have nothing to switch.
  EXPECT_EQ(deep->containerDelegate(), screen);
  ASSERT_TRUE(driver.TapBarItem(*deep->localFilesBarButtonItem));
  EXPECT_EQ(Front(*screen), screen->localFilesContainerView);
  // The device pane is in front again, so calling the switch directly must do the same as the bar
  // item did at the start.
  deviceRoot->showOtherSide();
  EXPECT_EQ(Front(*screen), screen->remoteFilesContainerView);

  const std::vector<View::RecordedTransition> flips = View::recordedTransitions();
  const Transition expected[] = {Transition::FlipFromRight, Transition::FlipFromLeft, Transition::FlipFromRight};
  // Has to be an ASSERT: the loop indexes expected by the number of recorded flips, and more than
  // three would read past its end.
  ASSERT_EQ(flips.size(), 3u);
  for (std::size_t i = 0; i < flips.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(flips[i].transition, expected[i]);
    EXPECT_EQ(flips[i].duration, 0.5);
    // The flip runs on the screen's whole view, not on one of the two container views.
    EXPECT_EQ(flips[i].view, screen->view().get());
    EXPECT_FALSE(flips[i].cache);
  }
}

// The progress handler's show presents the dialog over the session screen
// with the handler's model; a second show puts the new dialog in place of
// the first; the close dismisses it. A close with no dialog up leaves what
// is presented (an alert) alone.
TEST_F(FTSessionContainerViewControllerTest, TheProgressDialogFollowsTheHandlerAndACloseTakesOnlyIt) {
  const auto screen = StartSession();
  ASSERT_TRUE(screen);
  const auto progress = handler->progressDialogHandler();
  progress->showProgressDialog();
  driver.Pump();
  const auto first = std::dynamic_pointer_cast<FTProgressViewController>(screen->presentedViewController());
  ASSERT_TRUE(first) << driver.Dump();
  EXPECT_EQ(first->viewModel, progress->activeProgressDialogViewModel());
  // Progress arrives in percent and is shown as a fraction, so 50 becomes 0.5. There is no pump
  // before the check, so the update must reach the view directly.
  progress->updateFileProgress(50);
  EXPECT_EQ(first->fileProgressView->progress(), 0.5f);

  progress->showProgressDialog();
  driver.Pump();
  const auto second = std::dynamic_pointer_cast<FTProgressViewController>(screen->presentedViewController());
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  // The first dialog has really been dismissed, not just covered by the second.
  EXPECT_FALSE(first->presentingViewController());
  EXPECT_EQ(second->viewModel, progress->activeProgressDialogViewModel());
  // After the replacement, updates have to reach the second dialog: 100 becomes 1.0 there.
  progress->updateTotalProgress(100);
  EXPECT_EQ(second->totalProgressView->progress(), 1.0f);

  progress->closeProgressDialog();
  driver.Pump();
  EXPECT_FALSE(screen->presentedViewController());
  EXPECT_EQ(stack->presentedViewController(), screen);

  // No dialog is up now. The session screen is itself a presented controller, so this close must
  // not take it away in the dialog's place.
  progress->closeProgressDialog();
  driver.Pump();
  EXPECT_EQ(stack->presentedViewController(), screen);
  const auto partnerRoot =
      std::dynamic_pointer_cast<FTRemoteFileListViewController>(RemotePane(*screen)->viewControllers().front());
  ASSERT_TRUE(partnerRoot);
  // Puts an alert where the dialog would be, to show that a close goes by what is presented and
  // not merely by whether something is.
  partnerRoot->showInvalidFolderDialog();
  driver.Pump();
  ASSERT_TRUE(driver.TopAlert());
  progress->closeProgressDialog();
  driver.Pump();
  EXPECT_TRUE(driver.TopAlert());
  EXPECT_EQ(stack->presentedViewController(), screen);
}

}  // namespace oxtest::ft_session_container_view_controller_test
