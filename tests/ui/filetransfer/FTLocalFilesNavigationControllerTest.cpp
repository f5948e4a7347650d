/*
 * Checks how the navigation stack for local files reacts to its root model: the first screen it
 * fills, a file handed over, and sessions that start and end. FakeRoot keeps the blocks that the
 * stack registers, and the tests call these blocks to play the root's part. The stack gets its
 * model and container before its view loads, because it registers and fills its first screen at
 * that point. The driver is pumped after each change of screens and before the stack is inspected.
 */
#include "ui/filetransfer/FTLocalFilesNavigationController.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/NSStringTranslation.h"
#include "platform/AppHome.h"
#include "platform/Bundle.h"
#include "platform/PlatformString.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "tests/support/UiDriver.h"
#include "ui/filetransfer/FTElement.h"
#include "ui/filetransfer/FTLocalFileListViewController.h"
#include "ui/filetransfer/FTLocalFilesViewModel.h"
#include "ui/filetransfer/FileTransferStoryboards.h"

namespace oxtest::ft_local_files_navigation_controller_test {

namespace {

namespace fs = std::filesystem;
using namespace oxplatform;
using oxgui::FTLocalFileListViewController;
using oxgui::FTLocalFilesNavigationController;
using oxgui::FTLocalFilesViewModel;

// A root that hands out one list model and keeps the blocks it is given.
class FakeRoot : public oxgui::FTLocalRootViewModel {
 public:
  // Hands out the same pointer each time, so a test can compare the first screen's model by
  // identity.
  std::shared_ptr<FTLocalFilesViewModel> getLocalRootListViewModel() override { return list; }
  void registerForSessionChanges(SessionChangedBlock block) override { sessionChanged = std::move(block); }
  void registerForNewSandboxFile(NewSandboxFileBlock block) override {
    // Counted because the stack registers again at the end of a session: one registration from
    // loading plus one for each end.
    ++sandboxRegistrations;
    newSandboxFile = std::move(block);
  }
  // Built together with the fixture, and so before SetUp runs.
  std::shared_ptr<FTLocalFilesViewModel> list = FTLocalFilesViewModel::initWithDocumentPath();
  SessionChangedBlock sessionChanged;
  NewSandboxFileBlock newSandboxFile;
  int sandboxRegistrations = 0;
};

// Stands for the session screen: it keeps the model it is given.
class SessionScreen : public ViewController, public oxgui::FTSessionViewModelReceiver {
 public:
  // The stack hands the model over through the receiver interface, so this screen can take the
  // place of the real one.
  void setSessionViewModel(std::shared_ptr<oxgui::FTSessionViewModel> model) override { given = std::move(model); }
  std::shared_ptr<oxgui::FTSessionViewModel> given;
};

// A session's model as the stack sees it: passed on, never looked into.
std::shared_ptr<oxgui::FTSessionViewModel> OpaqueSession() {
  // The static's address serves as a non-null pointer that stays the same. It is not a real model
  // and must not be dereferenced, and the deleter does nothing because the address was never
  // allocated.
  static int token = 0;
  return std::shared_ptr<oxgui::FTSessionViewModel>(reinterpret_cast<oxgui::FTSessionViewModel*>(&token),
                                                    [](oxgui::FTSessionViewModel*) {});
}

// Has no behaviour; the tests only compare its address.
class Container : public oxgui::FTSessionContainerViewControllerDelegate {
 public:
  void showLocalFiles() override {}
  void showRemoteFiles() override {}
};

class FTLocalFilesNavigationControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::ResetTranslationForTesting();
    oxhelper::SetBundleForTranslation(Bundle::mainBundle());
    fs::create_directories(AppHome::Documents() / "a" / "b");
    oxgui::RegisterFileTransferStoryboards();
  }
  void TearDown() override {
    if (window) window->setHidden(true);
    driver.Pump();
    window.reset();
    stack.reset();
    // Also drops the scene and segue that a test may have added, so the next test starts from a
    // fresh registration.
    Storyboard::unregisterStoryboard("FTLocalFileList");
    Storyboard::unregisterStoryboard("FTDocument");
    oxgui::FTLocalFilesViewModel::setDocumentViewModelMaker(nullptr);
    oxhelper::ResetTranslationForTesting();
  }
  // The storyboard's stack over the fake root, shown in a window.
  void Show() {
    stack = std::dynamic_pointer_cast<FTLocalFilesNavigationController>(
        Storyboard::storyboardWithName("FTLocalFileList")
            ->instantiateViewControllerWithIdentifier("FTLocalFilesNavigationController"));
    ASSERT_TRUE(stack);
    // Has to come before the window shows the stack: a stack that loads without a model makes its
    // own, and the blocks would then not reach the fake root.
    stack->viewModel = root;
    stack->setContainerDelegate(container);
    window = std::make_shared<Window>();
    window->setRootViewController(stack);
    window->makeKeyAndVisible();
    driver.Pump();
  }
  std::shared_ptr<FTLocalFileListViewController> First() const {
    // Null if the bottom screen is of another kind; the tests assert on it before use.
    return std::dynamic_pointer_cast<FTLocalFileListViewController>(stack->viewControllers().front());
  }

  UiDriver driver;
  std::shared_ptr<FakeRoot> root = std::make_shared<FakeRoot>();
  std::shared_ptr<Container> container = std::make_shared<Container>();
  std::shared_ptr<FTLocalFilesNavigationController> stack;
  std::shared_ptr<Window> window;
};

}  // namespace

TEST_F(FTLocalFilesNavigationControllerTest, TheFirstScreenTakesTheRootsListAndTheContainer) {
  Show();
  const auto first = First();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->viewModel, root->list);
  // Bound when its view loaded: the stack gave the model before.
  EXPECT_EQ(first->baseViewModel(), root->list);
  EXPECT_EQ(first->containerDelegate(), container);
  // Both blocks are registered by the time the stack is shown; the later tests call them.
  EXPECT_TRUE(root->sessionChanged);
  EXPECT_EQ(root->sandboxRegistrations, 1);
}

TEST_F(FTLocalFilesNavigationControllerTest, WithoutARootTheStackMakesTheOfflineOne) {
  root.reset();
  stack = std::dynamic_pointer_cast<FTLocalFilesNavigationController>(
      Storyboard::storyboardWithName("FTLocalFileList")
          ->instantiateViewControllerWithIdentifier("FTLocalFilesNavigationController"));
  ASSERT_TRUE(stack);
  // Asking for the view loads it, without any window, and that is when the stack makes its own
  // root model.
  stack->view();
  ASSERT_TRUE(stack->viewModel);
  ASSERT_TRUE(First());
  EXPECT_TRUE(First()->viewModel);
}

// A file handed over while the user is deep in a folder: back to the first
// screen, then the folder of handed-over files over it.
TEST_F(FTLocalFilesNavigationControllerTest, AHandedOverFileOpensItsFolderFromTheFirstScreen) {
  Show();
  const auto first = First();
  ASSERT_TRUE(first);
  // Two bare lists over the first screen give a stack of three.
  for (int depth = 0; depth < 2; ++depth) {
    auto deeper = std::make_shared<FTLocalFileListViewController>();
    stack->pushViewController(deeper, false);
  }
  driver.Pump();
  ASSERT_EQ(stack->viewControllers().size(), 3u);
  const auto folder = FTLocalFilesViewModel::initWithPath(
      oxgui::FTElement::elementWithPath(oxgui::FTURL::localURLWithPath((AppHome::Documents() / "a").string())),
      nullptr);
  ASSERT_TRUE(root->newSandboxFile);
  // Called as the root would do it when a file arrives.
  root->newSandboxFile(folder);
  driver.Pump();
  const auto screens = stack->viewControllers();
  // Two screens, not four: both pushed lists are gone and the folder lies directly on the first
  // screen.
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0], first);
  const auto shown = std::dynamic_pointer_cast<FTLocalFileListViewController>(screens[1]);
  ASSERT_TRUE(shown);
  // The same model object that the block was given, passed through unchanged.
  EXPECT_EQ(shown->viewModel, folder);
  EXPECT_EQ(shown->containerDelegate(), container);
}

// The end of a session: the stack takes handed-over files again and what
// it presents goes, animated; with nothing presented nothing changes.
TEST_F(FTLocalFilesNavigationControllerTest, TheEndOfASessionClosesWhatIsPresentedAndTakesFilesAgain) {
  Show();
  // A null model means that the session has ended. Nothing is presented yet, so only the
  // registration count moves, from 1 to 2.
  root->sessionChanged(nullptr);
  EXPECT_EQ(root->sandboxRegistrations, 2);
  EXPECT_FALSE(stack->activeSessionViewModel());
  EXPECT_EQ(window->rootViewController(), stack);
  EXPECT_FALSE(stack->presentingViewController());

  const auto shown = std::make_shared<ViewController>();
  // Presented without animation, so that something is there for the next session end to close.
  ASSERT_TRUE(stack->presentViewController(shown, false));
  driver.Pump();
  root->sessionChanged(nullptr);
  driver.Pump();
  EXPECT_FALSE(stack->presentedViewController());
  // Loading, the first end and this one make three.
  EXPECT_EQ(root->sandboxRegistrations, 3);
  // A file handed over afterwards opens in the browser.
  root->newSandboxFile(root->list);
  driver.Pump();
  // The first screen and the folder pushed over it.
  ASSERT_EQ(stack->viewControllers().size(), 2u);
}

// A session that starts under a presented alert: the alert goes without
// animation, then the session screen is presented with the session's model.
TEST_F(FTLocalFilesNavigationControllerTest, ASessionClosesWhatIsPresentedAndPresentsTheSessionScreen) {
  const auto storyboard = Storyboard::storyboardWithName("FTLocalFileList");
  std::shared_ptr<SessionScreen> session;
  // Scene and segue go in before Show, which looks up the same storyboard by name. The factory
  // stores the screen as it makes it, so the variable stays null until the segue runs.
  storyboard->addScene("session", [&session] { return session = std::make_shared<SessionScreen>(); });
  storyboard->addSegue("FTLocalFilesNavigationController", "showSession", "session", SegueKind::Present);
  Show();
  const auto alert = AlertController::alertControllerWithTitle(PlatformString::StringWithUtf8("a"), nullptr,
                                                                AlertControllerStyle::Alert);
  ASSERT_TRUE(stack->presentViewController(alert, false));
  driver.Pump();
  const auto model = OpaqueSession();
  // One call has to do two things in order: dismiss the alert, then present the session screen in
  // its place.
  root->sessionChanged(model);
  driver.Pump();
  ASSERT_TRUE(session);
  // The presented screen is the one the factory made, so the alert is gone; the model it holds is
  // the one passed in, compared by address.
  EXPECT_EQ(stack->presentedViewController(), session);
  EXPECT_EQ(session->given, model);
  EXPECT_EQ(stack->activeSessionViewModel(), model);

  // Ending the session undoes both effects: the session screen is dismissed and the stack forgets
  // the model.
  root->sessionChanged(nullptr);
  driver.Pump();
  EXPECT_FALSE(stack->presentedViewController());
  EXPECT_FALSE(stack->activeSessionViewModel());
}

}  // namespace oxtest::ft_local_files_navigation_controller_test
