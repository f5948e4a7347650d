// The file-transfer screens as the program's launch registers them: the
// main screen's Files entry pushes the device-side list over the maker's
// model of the documents folder, and a file event of the chat opens the
// document screen on the received file, without a title.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/DeviceWiring.h"
#include "app/OXAppDelegate.h"
#include "core/runtime/NSStringTranslation.h"
#include "core/settings/CEventHub.h"
#include "gui/dialogs/IpcDialogCommandHandler.h"
#include "platform/AppHome.h"
#include "platform/Bundle.h"
#include "platform/PlatformString.h"
#include "platform/ui/Control.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "tests/app/LaunchedWiringTest.h"
#include "tests/support/RecordingNetworkSideChannel.h"
#include "tests/support/RecordingSessionManager.h"
#include "tests/support/UiDriver.h"
#include "ui/chat/ChatViewController.h"
#include "ui/chat/EventCell.h"
#include "ui/filetransfer/FTDocumentViewController.h"
#include "ui/filetransfer/FTLocalFileListViewController.h"
#include "ui/filetransfer/FTLocalFilesViewModel.h"
#include "ui/screens/KQMainViewController.h"

namespace oxtest::file_transfer_launch_test {

namespace {

namespace fs = std::filesystem;

// Falls back to the id when there is no translation, so that a tap that then fails is still
// reported by its caller and not by a null text here.
std::string T(const char* id) {
  const oxplatform::PlatformStringRef text = oxhelper::TLC(id);
  return text ? text->ToUtf8() : std::string(id);
}

// Both tests need the same file in the documents folder and the screens that a launch registers.
// Those registrations are static and outlive the wiring, so the fixture has to undo them itself.
class FileTransferLaunchTest : public LaunchedWiringTest {
 protected:
  void SetUp() override {
    // Reset comes first, so that the texts looked up afterwards are taken from the main bundle and
    // not from what an earlier test left.
    oxhelper::ResetTranslationForTesting();
    oxhelper::SetBundleForTranslation(oxplatform::Bundle::mainBundle());
    fs::create_directories(oxplatform::AppHome::Documents());
    // The markup tells plain text from HTML: a page that rendered it would have the text "x",
    // without the tags.
    std::ofstream(oxplatform::AppHome::Documents() / "notes.txt") << "<b>x</b>";
  }
  void TearDown() override {
    // The wiring goes first, while the storyboards and the maker it may use are still registered;
    // only then are they taken away, so the next test starts without them.
    TakeDownWiring();
    for (const char* storyboard : {"FTLocalFileList", "FTDocument"}) {
      oxplatform::Storyboard::unregisterStoryboard(storyboard);
    }
    oxgui::FTLocalFilesViewModel::setDocumentViewModelMaker(nullptr);
    oxhelper::ResetTranslationForTesting();
  }
};

}  // namespace

TEST_F(FileTransferLaunchTest, FilesPushesTheDeviceListAndItsFileOpensTitled) {
  const auto navigation = Launch();
  ASSERT_TRUE(navigation);
  const auto main = std::dynamic_pointer_cast<oxgui::KQMainViewController>(navigation->topViewController());
  ASSERT_TRUE(main);
  // The action button opens a sheet; pumping the queue before the tap lets it come up, and pumping
  // after it lets the push finish.
  main->OnActionButton();
  driver_.Pump();
  ASSERT_TRUE(driver_.TapAlertAction(T("IDS_KQ_FILES"))) << driver_.Dump();
  driver_.Pump();
  const auto list = std::dynamic_pointer_cast<oxgui::FTLocalFileListViewController>(navigation->topViewController());
  // The cast checks the class of the pushed screen, so another screen on top fails here with a
  // dump of the interface.
  ASSERT_TRUE(list) << driver_.Dump();
  ASSERT_TRUE(list->viewModel);
  EXPECT_EQ(list->viewModel->directory()->url()->path(), oxplatform::AppHome::Documents().string());
  // The row is looked up by name, as the test does not rely on the order or number of files.
  // Without a match the loop stops at the count, and the assertion below fails before a row out of
  // range is selected.
  std::size_t row = 0;
  while (row < list->viewModel->getNumberOfFiles() && list->viewModel->getElementAtIndex(row)->fileName() != "notes.txt") {
    ++row;
  }
  ASSERT_LT(row, list->viewModel->getNumberOfFiles());
  ASSERT_TRUE(driver_.SelectRow(*list->tableView, {0, row}));
  driver_.Pump();
  const auto document = std::dynamic_pointer_cast<oxgui::FTDocumentViewController>(navigation->topViewController());
  ASSERT_TRUE(document) << driver_.Dump();
  // Opened from the list, the document carries the file's name as its title; the chat's way in the
  // next test gives none.
  EXPECT_EQ(document->title()->ToUtf8(), "notes.txt");
  EXPECT_EQ(document->webView->pageText(), "<b>x</b>");
}

TEST_F(FileTransferLaunchTest, AChatFileEventOpensTheDocumentScreenWithoutATitle) {
  const auto navigation = Launch();
  ASSERT_TRUE(navigation);
  // The chat screen is pushed by hand over the launched program, because the event's button has to
  // open the document on this same navigation controller.
  const auto chat = oxgui::ChatViewController::initWithChatWindow({});
  navigation->pushViewController(chat, false);
  driver_.Pump();
  const std::string path = (oxplatform::AppHome::Documents() / "notes.txt").string();
  // The event carries the file's full path next to its text; the path is all the document screen
  // gets to find the file.
  chat->DisplayEvent(oxplatform::PlatformString::StringWithUtf8("File received"),
                     oxplatform::PlatformString::StringWithUtf8(path), 3);
  driver_.Pump();
  const auto event = std::dynamic_pointer_cast<oxgui::EventCell>(chat->entryAt(0));
  ASSERT_TRUE(event);
  // The tappable part of the event is its background view, which must be a button here; a plain
  // view would make the cast null.
  const auto button = std::dynamic_pointer_cast<oxplatform::Button>(event->backgroundView);
  ASSERT_TRUE(button);
  ASSERT_TRUE(driver_.TapButton(*button));
  driver_.Pump();
  const auto document = std::dynamic_pointer_cast<oxgui::FTDocumentViewController>(navigation->topViewController());
  ASSERT_TRUE(document) << driver_.Dump();
  EXPECT_EQ(document->storyboard()->name(), "FTDocument");
  // The title is null, not merely empty, which is why it is tested as a pointer.
  EXPECT_FALSE(document->title());
  ASSERT_TRUE(document->viewModel);
  // The view model exists but holds no file element, unlike a document picked from a list; the
  // page text below shows that the content is loaded all the same.
  EXPECT_FALSE(document->viewModel->file());
  EXPECT_EQ(document->webView->pageText(), "<b>x</b>");
}

}  // namespace oxtest::file_transfer_launch_test
