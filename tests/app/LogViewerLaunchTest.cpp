// The log viewer as the program's launch installs it: the main screen's
// "logfile" entry (its Log files button) pushes this product's viewer from
// the nib of the device, and the viewer shows the log up to its last line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "app/DeviceWiring.h"
#include "app/OXAppDelegate.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NSStringTranslation.h"
#include "core/settings/CEventHub.h"
#include "gui/dialogs/IpcDialogCommandHandler.h"
#include "platform/Bundle.h"
#include "platform/DeviceProfile.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "tests/app/LaunchedWiringTest.h"
#include "tests/support/HomeLogFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingNetworkSideChannel.h"
#include "tests/support/RecordingSessionManager.h"
#include "tests/support/UiDriver.h"
#include "ui/log/KQLogViewController.h"
#include "ui/screens/KQMainViewController.h"

namespace oxtest::log_viewer_launch_test {

namespace {

namespace fs = std::filesystem;

// The last line of a text that ends with a line break.
std::string LastLine(const std::string& text) {
  if (text.empty() || text.back() != '\n') return "(no line end)";
  const size_t start = text.rfind('\n', text.size() - 2);
  return text.substr(start == std::string::npos ? 0 : start + 1, text.size() - 1 - (start == std::string::npos ? 0 : start + 1));
}

class LogViewerLaunchTest : public LaunchedWiringTest {
 protected:
  void SetUp() override {
    oxhelper::ResetTranslationForTesting();
    oxhelper::SetBundleForTranslation(oxplatform::Bundle::mainBundle());
    logFile.emplace();
  }
  void TearDown() override {
    TakeDownWiring();
    logFile.reset();
    oxhelper::ResetTranslationForTesting();
    oxplatform::ResetDeviceProfile();
  }

  std::optional<HomeLogFile> logFile;
};

}  // namespace

TEST_F(LogViewerLaunchTest, TheLogfileEntryShowsTheLogUpToItsLastLine) {
  const auto navigation = Launch();
  ASSERT_TRUE(navigation);
  EXPECT_TRUE(oxplatform::Nib::exists("ChatView"));
  oxhelper::LogText(L"the last line before the viewer opens", 300);
  ASSERT_TRUE(driver_.TapButton(oxhelper::TLC("IDS_KQ_LOGFILES")->ToUtf8()));
  driver_.Pump();
  const auto viewer = std::dynamic_pointer_cast<oxgui::KQLogViewController>(navigation->topViewController());
  ASSERT_TRUE(viewer) << driver_.Dump();
  EXPECT_EQ(viewer->nibName(), "LogView");
  EXPECT_EQ(viewer->fileName(), "logfile");
  const std::string shown = viewer->logWebView->pageText();
  EXPECT_NE(LastLine(shown).find("the last line before the viewer opens"), std::string::npos) << shown;
  std::ifstream in(logFile->path(), std::ios::binary);
  std::ostringstream file;
  file << in.rdbuf();
  EXPECT_EQ(file.str().compare(0, shown.size(), shown), 0);  // the log as it was when the page was made

  // Back on the main screen; after the termination the entry shows nothing.
  ASSERT_TRUE(navigation->navigationBar()->tapBackButton());
  driver_.Pump();
  wiring_.Delegate().WillTerminate();
  LogCapture log;
  const auto main = std::dynamic_pointer_cast<oxgui::KQMainViewController>(navigation->topViewController());
  ASSERT_TRUE(main);
  main->OpenLogfile();
  EXPECT_TRUE(log.Contains(L"KQMainViewController: no storyboard, nib or segue named LogView", 300));
}

TEST_F(LogViewerLaunchTest, ATabletTakesItsOwnNib) {
  oxplatform::DeviceProfile tablet = oxplatform::DefaultDeviceProfile();
  tablet.idiom = oxplatform::UserInterfaceIdiom::Pad;
  tablet.screen = {768, 1024, 2, 2};
  oxplatform::SetDeviceProfile(tablet);
  const auto navigation = Launch();
  ASSERT_TRUE(navigation);
  const auto main = std::dynamic_pointer_cast<oxgui::KQMainViewController>(navigation->topViewController());
  ASSERT_TRUE(main);
  main->OpenLogfile();
  driver_.Pump();
  const auto viewer = std::dynamic_pointer_cast<oxgui::KQLogViewController>(navigation->topViewController());
  ASSERT_TRUE(viewer);
  EXPECT_EQ(viewer->nibName(), "LogView_iPad");
  EXPECT_NE(oxplatform::PlatformString(viewer->logWebView->html()->Utf16()).ToUtf8().find("initial-scale=1.0"),
            std::string::npos);
}

}  // namespace oxtest::log_viewer_launch_test
