/*
 * Runs the main screen behind a browser page and checks that the page follows the device. The
 * fixture takes the screen from the storyboard that MainScreenWorld registers, puts it in a
 * navigation controller and a window, and holds all of them until TearDown. The test writes
 * settings, pumps the UI and then waits for the page to show the result. The helpers turn native
 * numbers, rectangles and colours into the strings the page uses, so elements can be found and
 * styles compared as text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/UserSettingsKeys.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "tests/support/ScreenPageFixture.h"
#include "tests/ui/screens/MainScreenWorld.h"
#include "ui/screens/KQMainViewController.h"
#include "ui/screens/OXStatusColorForState.h"
#include "ui/widgets/RSNavigationController.h"

namespace oxtest::main_screen_page_test {

namespace {

using namespace oxplatform;
using oxgui::KQMainViewController;
namespace keys = oxshared::UserSettingsKeys;
namespace ck = oxclientbase::ClientSettingsKeys;

// A number as the page's script writes it.
std::string ScriptNumber(double value) {
  // Fifteen significant digits drop trailing zeros and hide binary rounding: 60.0 becomes 60, and
  // 0.1 + 0.2 becomes 0.3.
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

std::string FrameOnScreen(View& view) {
  const Rect at = view.convertRectToView(view.bounds(), nullptr);
  return ScriptNumber(at.x) + "," + ScriptNumber(at.y) + "," + ScriptNumber(at.width) + "," +
         ScriptNumber(at.height);
}

std::string CssRgb(const Color& color) {
  // The cast truncates, so 0.5 is added first to round to the nearest whole number; a product just
  // under 215 would otherwise print as 214.
  auto channel = [](double value) { return std::to_string(static_cast<int>(value * 255 + 0.5)); };
  return "rgb(" + channel(color.red) + ", " + channel(color.green) + ", " + channel(color.blue) + ")";
}

// The main screen from its storyboard in the application's navigation
// controller, on the GUI's user settings, shown on the page.
class MainScreenPageTest : public ScreenPageTest {
 protected:
  void SetUp() override {
    ScreenPageTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so this one has
    // to stop by itself.
    if (IsSkipped() || HasFatalFailure()) return;
    world.SetUp({{"IDS_KQ_MAIN_ID", "ID"},
                 {"IDS_CANCEL", "Cancel"},
                 {"IDS_KQ_OPTIONS", "Options"},
                 {"IDS_KQ_MAIN_HINT", "Give this ID to your supporter."},
                 {"IDS_KQ_SEND_ID", "Send ID"}});
    // The assertion inside world.SetUp leaves only that function, so the storyboard is checked
    // again before it is used.
    ASSERT_TRUE(world.storyboard);
    screen = std::dynamic_pointer_cast<KQMainViewController>(world.storyboard->instantiateInitialViewController());
    ASSERT_TRUE(screen);
    navigation = NavigationController::withRootViewController<oxgui::RSNavigationController>(screen);
    window = std::make_shared<Window>();
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    ui.Pump();
  }
  void TearDown() override {
    if (window) window->setHidden(true);
    ui.Pump();
    window.reset();
    navigation.reset();
    screen.reset();
    ScreenPageTest::TearDown();
    // The settings are still null when SetUp stopped early, and then there is no world to undo.
    if (world.settings) world.TearDown();
  }
  void Set(const wchar_t* key, const SettingsValue& value) { world.Set(key, value); }

  MainScreenWorld world;
  std::shared_ptr<KQMainViewController> screen;
  std::shared_ptr<NavigationController> navigation;
  std::shared_ptr<Window> window;
};

TEST_F(MainScreenPageTest, OnlineTheBadgeGroupsTheIdAndTheStatusShowsItsTextAndColour) {
  ASSERT_TRUE(OpenPage());
  // Offline first: the page follows the device into the online state.
  ASSERT_TRUE(WaitShown("drawn-text", "-"));
  Set(ck::ClientIdOfSession, std::int32_t{123456789});
  Set(ck::Is_Logged_In, true);
  Set(ck::NetworkAvail, true);
  Set(keys::CGSComplexStatus, std::vector<std::wstring>{L"0", L"Ready"});
  ui.Pump();

  // This one is fatal because the style checks below look the element up by this text.
  ASSERT_TRUE(WaitShown("drawn-text", "123 456 789"));
  EXPECT_TRUE(WaitShown("drawn-text", "ID"));
  ASSERT_TRUE(WaitShown("label", "Ready"));
  EXPECT_TRUE(WaitShown("label", "Give this ID to your supporter."));
  EXPECT_TRUE(browser->WaitFor(ButtonTitled("Send ID")));
  // The ID in the badge's blue, right-aligned.
  EXPECT_EQ(browser->Style(ElementShowing("drawn-text", "123 456 789"), "color"), "rgb(5, 100, 200)");
  EXPECT_EQ(browser->Style(ElementShowing("drawn-text", "123 456 789"), "textAlign"), "right");
  // The status colour of the online state on the status view, where the
  // screen puts it.
  const oxgui::OXStatusColorForState colours;
  // The status view is found by its kind and its frame, written as x,y,width,height.
  const std::string statusView = "[data-kind=\"view\"][data-frame=\"" + FrameOnScreen(*screen->m_StatusView) + "\"]";
  EXPECT_EQ(browser->Style(statusView, "backgroundColor"), CssRgb(*colours.getColorForState(0)))
      << statusView;
  // The check above takes its expected value from the colour table itself; this one pins the
  // table's entry for state 0 to fixed numbers.
  EXPECT_EQ(CssRgb(*colours.getColorForState(0)), "rgb(150, 215, 30)");
  Shot("main-screen-online");
}

}  // namespace
}  // namespace oxtest::main_screen_page_test
