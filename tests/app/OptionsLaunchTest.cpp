// The options screen as the program's launch installs it: Options on the
// main screen pushes the options screen from the storyboard "KQSettings",
// whose log row pushes this product's log viewer with "logfile" and whose
// legal-notices row shows the application's "copyright.txt".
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
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "tests/app/LaunchedWiringTest.h"
#include "tests/support/HomeLogFile.h"
#include "tests/support/RecordingNetworkSideChannel.h"
#include "tests/support/RecordingSessionManager.h"
#include "tests/support/UiDriver.h"
#include "ui/log/KQLogViewController.h"
#include "ui/screens/KQAdvancedOptionsController.h"
#include "ui/screens/KQCopyrightViewController.h"
#include "ui/screens/KQMainViewController.h"

namespace oxtest::options_launch_test {

namespace {

// Brackets each launch with a fresh translation state and a log file, and takes both away again so
// that nothing carries over into the next test.
class OptionsLaunchTest : public LaunchedWiringTest {
 protected:
  void SetUp() override {
    oxhelper::ResetTranslationForTesting();
    // Set after the reset, which would otherwise drop it; the test itself looks up IDS_KQ_OPTIONS
    // to compare it with the screen's title.
    oxhelper::SetBundleForTranslation(oxplatform::Bundle::mainBundle());
    logFile.emplace();
  }
  void TearDown() override {
    // The wiring goes first, while the storyboard registration, the log file and the translation
    // it ran with are still there.
    TakeDownWiring();
    oxgui::UnregisterSettingsStoryboard();
    logFile.reset();
    oxhelper::ResetTranslationForTesting();
  }

  // Optional, so that its lifetime runs from SetUp to the reset in TearDown and not as long as the
  // fixture's.
  std::optional<HomeLogFile> logFile;
};

}  // namespace

TEST_F(OptionsLaunchTest, OptionsLeadsToTheLogViewerAndTheLegalNotices) {
  wiring_.Make(nullptr);
  ASSERT_TRUE(wiring_.Launch());
  driver_.Pump();
  const auto navigation = wiring_.Delegate().rootNavigationController();
  ASSERT_TRUE(navigation);
  // The cast gives null for any other type, so the assertion after it also proves which screen is
  // on top.
  const auto main = std::dynamic_pointer_cast<oxgui::KQMainViewController>(navigation->topViewController());
  ASSERT_TRUE(main);
  main->OpenOptions();
  driver_.Pump();
  const auto options = std::dynamic_pointer_cast<oxgui::KQAdvancedOptionsController>(navigation->topViewController());
  ASSERT_TRUE(options) << driver_.Dump();
  EXPECT_EQ(oxhelper::TLC("IDS_KQ_OPTIONS")->ToUtf8(), options->title()->ToUtf8());

  // Written before the row is selected, so the text the viewer loads can be searched for it below.
  oxhelper::LogText(L"a line before the log viewer opens", 300);
  ASSERT_TRUE(driver_.SelectRow(*options->optionsTableView, {2, 0}));
  driver_.Pump();
  const auto viewer = std::dynamic_pointer_cast<oxgui::KQLogViewController>(navigation->topViewController());
  ASSERT_TRUE(viewer) << driver_.Dump();
  EXPECT_EQ(viewer->nibName(), "LogView");
  EXPECT_EQ(viewer->fileName(), "logfile");
  EXPECT_NE(viewer->logWebView->pageText().find("a line before the log viewer opens"), std::string::npos);

  // Back uncovers the options screen, whose table the held pointer still reaches for the second
  // selection.
  ASSERT_TRUE(navigation->navigationBar()->tapBackButton());
  driver_.Pump();
  ASSERT_TRUE(driver_.SelectRow(*options->optionsTableView, {0, 2}));
  driver_.Pump();
  const auto legal = std::dynamic_pointer_cast<oxgui::KQCopyrightViewController>(navigation->topViewController());
  ASSERT_TRUE(legal) << driver_.Dump();
  // Binary mode keeps the line ends as stored, since the page text is compared with the whole
  // file.
  std::ifstream in(oxplatform::Bundle::mainBundle()->pathForResource("copyright", "txt"), std::ios::binary);
  std::ostringstream file;
  file << in.rdbuf();
  // An unreadable file also leaves this text empty, and an empty page would then match it.
  ASSERT_FALSE(file.str().empty());
  EXPECT_EQ(legal->m_WebView->pageText(), file.str());
}

}  // namespace oxtest::options_launch_test
