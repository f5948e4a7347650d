/*
 * Drives the local file list screen in a window and navigation stack, by taps, segues and direct
 * calls, and checks which screen, model and container come out. The fixture writes a small tree
 * under the documents folder, and Show pushes the storyboard's first screen over a given model.
 * Row turns a file name into a row index, and Tap turns that index into the screen it pushed. Show
 * has to run before Tap, which reads the navigation stack made there. One recording container is
 * passed along, so the tests can follow it from screen to screen.
 */
#include "ui/filetransfer/FTLocalFileListViewController.h"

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
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "tests/support/LogCapture.h"
#include "tests/support/UiDriver.h"
#include "ui/filetransfer/FTClipboard.h"
#include "ui/filetransfer/FTClipboardViewController.h"
#include "ui/filetransfer/FTDocumentViewController.h"
#include "ui/filetransfer/FTElement.h"
#include "ui/filetransfer/FTElementTableViewCell.h"
#include "ui/filetransfer/FTLocalFilesViewModel.h"
#include "ui/filetransfer/FTPathHelper.h"
#include "ui/filetransfer/FTSession.h"
#include "ui/filetransfer/FileTransferStoryboards.h"

namespace oxtest::ft_local_file_list_view_controller_test {

namespace {

namespace fs = std::filesystem;
using namespace oxplatform;
using oxgui::FTDocumentViewController;
using oxgui::FTElement;
using oxgui::FTLocalFileListViewController;
using oxgui::FTLocalFilesViewModel;

// A null string becomes "(nil)", so a missing title fails the comparison with readable output
// instead of being dereferenced.
std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }
// Expected texts come from the translation lookup itself, so the checks do not spell out the
// wording of one language.
std::string T(const char* id) { return Text(oxhelper::TLC(id)); }

// Both calls append to one vector, so a test checks the order and the number of switches as well
// as their side.
class Container : public oxgui::FTSessionContainerViewControllerDelegate {
 public:
  void showLocalFiles() override { calls.push_back("local"); }
  void showRemoteFiles() override { calls.push_back("remote"); }
  std::vector<std::string> calls;
};

class FTLocalFileListViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::ResetTranslationForTesting();
    oxhelper::SetBundleForTranslation(Bundle::mainBundle());
    // Show finds the storyboard by name, so the registration has to come first.
    oxgui::RegisterFileTransferStoryboards();
    fs::create_directories(AppHome::Documents() / "sub");
    // The markup is deliberate: shown as plain text the page reads "<b>x</b>", while rendered as
    // HTML it would read "x".
    std::ofstream(AppHome::Documents() / "notes.txt") << "<b>x</b>";
    std::ofstream(AppHome::Documents() / "sub" / "inner.txt") << "in";
  }
  void TearDown() override {
    // The window is null when a test never got as far as making one. Hiding and pumping come
    // before the resets, so that pending work runs while the screens still exist.
    if (window) window->setHidden(true);
    driver.Pump();
    window.reset();
    navigation.reset();
    // Registrations and the static maker below belong to no fixture object, so they would
    // otherwise last into the next test.
    Storyboard::unregisterStoryboard("FTLocalFileList");
    Storyboard::unregisterStoryboard("FTDocument");
    oxgui::FTLocalFilesViewModel::setDocumentViewModelMaker(nullptr);
    oxhelper::ResetTranslationForTesting();
  }
  // The storyboard's first screen over the model, pushed in a shown window.
  std::shared_ptr<FTLocalFileListViewController> Show(std::shared_ptr<FTLocalFilesViewModel> model) {
    // Failures here use EXPECT and a null return, because ASSERT needs a function returning void;
    // callers assert on the result.
    const auto storyboard = Storyboard::storyboardWithName("FTLocalFileList");
    EXPECT_TRUE(storyboard);
    auto screen = std::dynamic_pointer_cast<FTLocalFileListViewController>(
        storyboard ? storyboard->instantiateInitialViewController() : nullptr);
    EXPECT_TRUE(screen);
    if (!screen) return nullptr;
    // Model and container are set before the push and before the window shows the screen, so both
    // are in place when its view loads.
    screen->setViewModel(std::move(model));
    screen->setContainerDelegate(container);
    navigation = std::make_shared<NavigationController>();
    navigation->pushViewController(screen, false);
    window = std::make_shared<Window>();
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    driver.Pump();
    return screen;
  }
  static std::optional<std::size_t> Row(FTLocalFileListViewController& screen, const std::string& name) {
    // Searches the model, not the table, and gives the first match or nullopt. The index works for
    // Tap because the table's section 0 shows the model's elements in the same order.
    for (std::size_t row = 0; row < screen.viewModel->getNumberOfFiles(); ++row) {
      if (screen.viewModel->getElementAtIndex(row)->fileName() == name) return row;
    }
    return std::nullopt;
  }
  // Taps the row and gives what the tap pushed.
  std::shared_ptr<ViewController> Tap(FTLocalFileListViewController& screen, std::size_t row) {
    // The top screen before and after the tap is compared; if it is unchanged, nothing was pushed
    // and the result is null, which makes the caller's cast null too.
    const auto before = navigation->topViewController();
    EXPECT_TRUE(driver.SelectRow(*screen.tableView, {0, row}));
    driver.Pump();
    const auto top = navigation->topViewController();
    return top == before ? nullptr : top;
  }

  UiDriver driver;
  std::shared_ptr<Container> container = std::make_shared<Container>();
  std::shared_ptr<NavigationController> navigation;
  std::shared_ptr<Window> window;
};

}  // namespace

// Folders open the next list, files the document screen, each with the
// row's model and the same container; the clipboard bar is embedded with
// this list as its delegate.
TEST_F(FTLocalFileListViewControllerTest, RowsOpenTheirScreensWithTheRowsModelsAndTheBarIsEmbedded) {
  const auto screen = Show(FTLocalFilesViewModel::initWithDocumentPath());
  ASSERT_TRUE(screen);
  // Exactly one child is required before index 0 is read; that child is the clipboard bar.
  ASSERT_EQ(screen->childViewControllers().size(), 1u);
  const auto bar = std::dynamic_pointer_cast<oxgui::FTClipboardViewController>(screen->childViewControllers()[0]);
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->view()->superview(), screen->clipboardContainerView);
  EXPECT_TRUE(bar->viewModel);
  EXPECT_EQ(bar->delegate(), screen);

  const std::optional<std::size_t> sub = Row(*screen, "sub");
  ASSERT_TRUE(sub);
  const auto folder = std::dynamic_pointer_cast<FTLocalFileListViewController>(Tap(*screen, *sub));
  ASSERT_TRUE(folder) << driver.Dump();
  ASSERT_TRUE(folder->viewModel);
  EXPECT_EQ(folder->viewModel->directory()->url()->path(), (AppHome::Documents() / "sub").string());
  // The container is compared by identity: the folder must get the same object that Show gave the
  // first screen.
  EXPECT_EQ(folder->containerDelegate(), container);
  EXPECT_TRUE(Row(*folder, "inner.txt"));
  // The folder's own rows lead on as well.
  const auto inner = std::dynamic_pointer_cast<FTDocumentViewController>(Tap(*folder, *Row(*folder, "inner.txt")));
  ASSERT_TRUE(inner) << driver.Dump();
  EXPECT_EQ(inner->containerDelegate(), container);
  EXPECT_EQ(inner->webView->pageText(), "in");
  // The stack is now three deep: list, folder, document. Going back to the list matters because
  // the next tap is on its table and Tap compares against the top screen.
  navigation->popToRootViewControllerAnimated(false);
  driver.Pump();

  const auto document = std::dynamic_pointer_cast<FTDocumentViewController>(Tap(*screen, *Row(*screen, "notes.txt")));
  ASSERT_TRUE(document) << driver.Dump();
  ASSERT_TRUE(document->viewModel && document->viewModel->file());
  EXPECT_EQ(document->viewModel->file()->fileName(), "notes.txt");
  EXPECT_EQ(Text(document->title()), "notes.txt");
  EXPECT_EQ(document->webView->pageText(), "<b>x</b>");
}

// The device root leads to the photo library through "showAssetGroups".
TEST_F(FTLocalFileListViewControllerTest, ThePhotoLibraryRowOpensTheAlbumList) {
  // Handed in from outside so that the album list can be checked below for holding this same
  // clipboard.
  const auto clipboard = std::make_shared<oxgui::FTClipboard>();
  const auto screen = Show(FTLocalFilesViewModel::initWithRootPathAndClipboard(clipboard));
  ASSERT_TRUE(screen);
  std::optional<std::size_t> library;
  for (std::size_t row = 0; row < screen->viewModel->getNumberOfFiles(); ++row) {
    // The row is picked by its type, so the test depends neither on its name nor on its position.
    if (screen->viewModel->getElementAtIndex(row)->fileType() == FTElement::kAssetsRoot) library = row;
  }
  ASSERT_TRUE(library);
  const auto albums = std::dynamic_pointer_cast<FTLocalFileListViewController>(Tap(*screen, *library));
  ASSERT_TRUE(albums) << driver.Dump();
  ASSERT_TRUE(albums->viewModel);
  EXPECT_EQ(albums->viewModel->directory()->fileType(), FTElement::kAssetsRoot);
  EXPECT_EQ(albums->viewModel->clipboard(), clipboard);
  EXPECT_EQ(albums->containerDelegate(), container);
}

// The folder handed over by another application opens with the model sent.
TEST_F(FTLocalFileListViewControllerTest, TheUserTempFolderOpensWithTheModelSent) {
  const auto screen = Show(FTLocalFilesViewModel::initWithDocumentPath());
  ASSERT_TRUE(screen);
  // The segue takes its sender by address, so this local has to stay alive through the call; it
  // does so to the end of the test.
  FTLocalFileListViewController::FolderSender sender{FTLocalFilesViewModel::initWithPath(
      FTElement::elementWithPath(oxgui::FTURL::localURLWithPath((AppHome::Documents() / "sub").string())),
      nullptr)};
  ASSERT_TRUE(screen->performSegueWithIdentifier(FTLocalFileListViewController::kShowUserTempFolderSegue, &sender));
  driver.Pump();
  const auto list = std::dynamic_pointer_cast<FTLocalFileListViewController>(navigation->topViewController());
  ASSERT_TRUE(list);
  // Pointer equality: the list uses the very model that was sent, not one rebuilt from the same
  // path.
  EXPECT_EQ(list->viewModel, sender.viewModel);
  EXPECT_EQ(list->containerDelegate(), container);
}

// The switch to the partner's files: within a session the container flips;
// without, the connect screen is asked for (it has no scene). The bar's
// "send" switches too; a drop the list cannot take shows the alert.
TEST_F(FTLocalFileListViewControllerTest, TheSwitchesReachTheContainerAndAnInvalidDropShowsTheAlert) {
  const auto model = FTLocalFilesViewModel::initWithDocumentPath();
  const auto screen = Show(model);
  ASSERT_TRUE(screen && screen->connectItem);
  // Two members name one bar button, so a tap on either is the same tap.
  EXPECT_EQ(screen->switchFileViewItem, screen->connectItem);
  {
    // The model has no session yet. The capture lives only in this block, and the container must
    // stay untouched.
    LogCapture log;
    ASSERT_TRUE(driver.TapBarItem(*screen->connectItem));
    EXPECT_TRUE(log.Contains(L"FTLocalFileListViewController: no segue showConnect", 300));
    EXPECT_TRUE(container->calls.empty());
  }
  // Only the model changes here; the same button now takes the other branch.
  model->setSession(std::make_shared<oxgui::FTSession>(nullptr));
  ASSERT_TRUE(driver.TapBarItem(*screen->connectItem));
  screen->showOtherSide();
  // One "remote" comes from the tap and one from the direct showOtherSide call.
  EXPECT_EQ(container->calls, (std::vector<std::string>{"remote", "remote"}));

  // Called directly, as no drop is simulated here.
  screen->showInvalidFolderDialog();
  driver.Pump();
  const auto alert = driver.TopAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->preferredStyle(), AlertControllerStyle::Alert);
  EXPECT_EQ(Text(alert->title()), T("IDS_ERROR"));
  EXPECT_EQ(Text(alert->message()), T("IDS_FT_ACTION_NOT_POSSIBLE_FOR_ASSETS"));
  ASSERT_EQ(alert->actions().size(), 1u);
  EXPECT_EQ(alert->actions()[0]->style(), AlertActionStyle::Default);
  // The button is found by its translated label; after the pump no alert may be left.
  ASSERT_TRUE(driver.TapAlertAction(T("IDS_OK")));
  driver.Pump();
  EXPECT_FALSE(driver.TopAlert());
}

// The connect item follows the width the device turns to.
TEST_F(FTLocalFileListViewControllerTest, TheConnectItemFollowsTheWidth) {
  const auto screen = Show(FTLocalFilesViewModel::initWithDocumentPath());
  ASSERT_TRUE(screen);
  EXPECT_FALSE(screen->connectItem->title());  // a phone: compact
  EXPECT_TRUE(screen->connectItem->image());
  TraitCollection regular;
  regular.horizontalSizeClass = SizeClass::Regular;
  // The new traits are passed in by hand, so no rotation is needed. Title and image exclude each
  // other: compact width shows the image alone, regular width the title alone.
  screen->willTransitionToTraitCollection(regular);
  EXPECT_EQ(Text(screen->connectItem->title()), T("IDS_FT_SHOW_REMOTE"));
  EXPECT_FALSE(screen->connectItem->image());
}

}  // namespace oxtest::ft_local_file_list_view_controller_test
