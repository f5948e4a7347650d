#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/NSStringTranslation.h"
#include "platform/AppHome.h"
#include "platform/Bundle.h"
#include "platform/DeviceProfile.h"
#include "platform/MainQueue.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "tests/support/Browser.h"
#include "tests/support/ScreenPageFixture.h"
#include "tests/ui/filetransfer/PartnerListing.h"
#include "tests/ui/filetransfer/RecordingFTOperations.h"
#include "ui/filetransfer/FTLocalFileListViewController.h"
#include "ui/filetransfer/FTLocalFilesNavigationController.h"
#include "ui/filetransfer/FTSessionContainerViewController.h"
#include "ui/filetransfer/FTSessionHandler.h"
#include "ui/filetransfer/FileTransferStoryboards.h"

namespace oxtest::ft_session_screen_page_test {

namespace {

using namespace oxplatform;
using oxgui::FTLocalFilesNavigationController;
using oxgui::FTSessionContainerViewController;
using Messages = std::vector<std::string>;

std::string T(const char* id) {
  const PlatformStringRef text = oxhelper::TLC(id);
  return text ? text->ToUtf8() : std::string();
}

// The device-side browser of a tablet (its switch items carry titles) in a
// window, as the storyboard makes it; a session on the default handler with
// a recording operations object.
class FTSessionScreenPageTest : public ScreenPageTest {
 protected:
  void SetUp() override {
    ScreenPageTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    oxhelper::ResetTranslationForTesting();
    oxhelper::SetBundleForTranslation(Bundle::mainBundle());
    DeviceProfile tablet;
    tablet.idiom = UserInterfaceIdiom::Pad;
    tablet.screen.width = 768;
    tablet.screen.height = 1024;
    SetDeviceProfile(tablet);
    // The device's root in a session is the user's folder.
    std::filesystem::create_directories(AppHome::Documents() / "UserFiles");
    std::ofstream(AppHome::Documents() / "UserFiles" / "mine.txt") << "m";
    oxgui::RegisterFileTransferStoryboards();
    stack = std::dynamic_pointer_cast<FTLocalFilesNavigationController>(
        Storyboard::storyboardWithName("FTLocalFileList")
            ->instantiateViewControllerWithIdentifier("FTLocalFilesNavigationController"));
    ASSERT_TRUE(stack);
    window = std::make_shared<Window>();
    window->setRootViewController(stack);
    window->makeKeyAndVisible();
    ui.Pump();
  }
  void TearDown() override {
    handler->closeSession();
    if (window) window->setHidden(true);
    ui.Pump();
    window.reset();
    stack.reset();
    Storyboard::unregisterStoryboard("FTLocalFileList");
    Storyboard::unregisterStoryboard("FTDocument");
    oxgui::FTLocalFilesViewModel::setDocumentViewModelMaker(nullptr);
    ResetDeviceProfile();
    ScreenPageTest::TearDown();
    oxhelper::ResetTranslationForTesting();
  }
  // What a click at the middle of the element of the kind showing the text
  // reaches: "front" (the element, or one showing the same text), "covered"
  // (another element), "missing". Only what takes clicks covers: a pane's
  // background does not, so a row of the pane behind is in front wherever
  // the pane in front has no row over it.
  std::string Reach(const std::string& kind, const std::string& text) {
    const std::string script =
        "(() => { const e = document.querySelector('[data-kind=\"" + kind + "\"][data-title=\"" + text +
        "\"]'); if (!e) return 'missing'; const r = e.getBoundingClientRect();"
        " const t = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);"
        " if (!t) return 'nothing'; return (t === e || e.contains(t) ||"
        " (t.getAttribute('data-title') || t.textContent || '').includes('" + text + "')) ? 'front' : 'covered'; })()";
    const Json::Value answer = browser->Evaluate(script);
    return answer.isString() ? answer.asString() : std::string();
  }
  bool InFront(const std::string& kind, const std::string& text) { return Reach(kind, text) == "front"; }
  bool Covered(const std::string& kind, const std::string& text) { return Reach(kind, text) == "covered"; }

  std::shared_ptr<oxgui::FTSessionHandler> handler = oxgui::FTSessionHandler::defaultHandler();
  std::shared_ptr<RecordingFTOperations> operations = std::make_shared<RecordingFTOperations>();
  std::shared_ptr<FTLocalFilesNavigationController> stack;
  std::shared_ptr<Window> window;
};

}  // namespace

// A person sees the device's files in front when the session starts, clicks
// "Partner's files" and sees the partner's drives, opens one, and clicks
// "My files" to get the device's files back in front.
TEST_F(FTSessionScreenPageTest, ThePaneInFrontIsTheOneAPersonSwitchedTo) {
  handler->startSession(operations);
  ui.Pump();
  const auto screen = std::dynamic_pointer_cast<FTSessionContainerViewController>(stack->presentedViewController());
  ASSERT_TRUE(screen);
  RecordingFTOperations::PostFolderListing(PartnerListing("", {{"C:", "root"}, {"boot.ini"}}));
  ui.Pump();
  const std::string deviceRow = "mine.txt";
  ASSERT_TRUE(OpenPage());
  ASSERT_TRUE(WaitShown("cell", deviceRow));
  ASSERT_TRUE(WaitShown("cell", "C:"));
  EXPECT_TRUE(InFront("cell", deviceRow));
  EXPECT_FALSE(InFront("cell", "C:"));
  Shot("session-device-pane");

  // The browser under the session screen has a switch of that title too:
  // the session screen's is the last drawn.
  ASSERT_TRUE(browser->Click(ButtonTitled(T("IDS_FT_SHOW_REMOTE")) + " >> nth=-1")) << browser->error();
  // The rows that came after the screen did are laid out: their labels are
  // what a click reaches.
  ASSERT_TRUE(RunMainQueueUntil([&] { return InFront("label", "C:"); }, std::chrono::seconds(30)));
  EXPECT_EQ(screen->view()->subviews().back(), screen->remoteFilesContainerView);
  EXPECT_FALSE(InFront("cell", deviceRow));
  Shot("session-partner-pane");
  operations->Take();
  ASSERT_TRUE(browser->Click(ElementShowing("cell", "C:"))) << browser->error();
  ASSERT_TRUE(RunMainQueueUntil([&] { return !operations->messages().empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(operations->Take(), Messages{"requestDirWithPath:isInitialRequest: C: 0"});
  RecordingFTOperations::PostFolderListing(PartnerListing("C:", {{"x.txt", "file", 3}}));
  ui.Pump();
  ASSERT_TRUE(WaitShown("cell", "x.txt"));
  EXPECT_TRUE(RunMainQueueUntil([&] { return InFront("label", "x.txt"); }, std::chrono::seconds(30)));
  Shot("session-partner-folder");

  // The partner's folder has one row, level with the device's first: the
  // device's file, on the second, is in front whichever pane is. The switch
  // shows in the partner's row, which the device's pane covers once the tap
  // has reached the screen (on the main queue) and the page has the screen's
  // next description.
  ASSERT_TRUE(ClickButton(T("IDS_FT_SHOW_LOCAL")));
  ASSERT_TRUE(RunMainQueueUntil(
      [&] { return screen->view()->subviews().back() == screen->localFilesContainerView; }, std::chrono::seconds(30)));
  ASSERT_TRUE(RunMainQueueUntil([&] { return Covered("cell", "x.txt"); }, std::chrono::seconds(30)));
  EXPECT_TRUE(InFront("cell", deviceRow));

  // A transfer's progress over the session screen; its cancel goes to the
  // operations side, and the dialog goes when that side closes it.
  const auto progress = handler->progressDialogHandler();
  progress->showProgressDialog();
  progress->updateFileText(L"Copying x.txt");
  progress->updateFileProgress(50);
  ui.Pump();
  ASSERT_TRUE(WaitShown("label", "Copying x.txt"));
  Shot("session-progress");
  operations->Take();
  ASSERT_TRUE(ClickButton(T("IDS_CANCEL")));
  ASSERT_TRUE(RunMainQueueUntil([&] { return !operations->messages().empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(operations->Take(), Messages{"cancelFiletransfer"});
  progress->closeProgressDialog();
  EXPECT_TRUE(RunMainQueueUntil([&] { return browser->Count(ElementShowing("label", "Copying x.txt")) == 0; },
                                std::chrono::seconds(30)));
  EXPECT_TRUE(InFront("cell", deviceRow));
}

}  // namespace oxtest::ft_session_screen_page_test
