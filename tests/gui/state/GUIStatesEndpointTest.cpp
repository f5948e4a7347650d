// The GUI states behind the real GUI endpoint and the network side's hub, as
// the application wires them, with the main screen on the GUI's settings: a
// beacon of the network side shows on the screen.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>

#include "core/runtime/NSStringTranslation.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/IMachineSettingsServices.h"
#include "core/settings/SettingsChangeNotifier.h"
#include "gui/state/CGUIStateManager.h"
#include "ipc/CGUIStateBeaconCommon.h"
#include "network/startup/CGUIStateBeaconNetwork.h"
#include "platform/UserInfo.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "tests/gui/channel/GuiEndpointFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/UiDriver.h"
#include "ui/screens/KQMainViewController.h"
#include "ui/widgets/RSNavigationController.h"

namespace oxtest::gui_states_endpoint_test {

namespace {

namespace ck = oxclientbase::ClientSettingsKeys;
using oxplatform::Color;

// The states run on an I/O service that the test polls itself, so their queued work advances only
// inside Work. The window, screen and driver are made by the one test that looks at the screen,
// which is why the clean-up checks for null.
class GUIStatesEndpointTest : public GuiEndpointFixture {
 protected:
  void SetUp() override {
    GuiEndpointFixture::SetUp();
    // A string table of its own lets the tests compare with plain English texts.
    texts.WriteTable("en.lproj", {{"IDS_LNG", kLanguageText},
                                  {"IDS_KQ_MAIN_ID", "ID"},
                                  {"IDS_STATUS_READY", "Ready"},
                                  {"IDS_STATUS_NOTCONNECTED", "Not connected"},
                                  {"IDS_STATUS_INCOMINGCONNECTION", "Incoming connection"}});
    auto bundle = texts.MakeBundle();
    oxplatform::Bundle::SetMainBundleForTesting(bundle);
    oxhelper::SetBundleForTranslation(bundle);
  }
  void TearDown() override {
    // Destroying a beacon switches its state off, so it goes while the hub is still set. The
    // states are then shut down and their queued work run before the manager is released.
    beacon.reset();
    oxnetwork::SetInterProcessHub(nullptr);
    if (manager) manager->ShutdownStates();
    Work();
    if (window) window->setHidden(true);
    driver.reset();
    window.reset();
    screen.reset();
    manager.reset();
    oxplatform::Storyboard::unregisterStoryboard("MainView");
    oxplatform::Nib::unregisterNib("KQMainViewController");
    notifier.reset();
    GuiEndpointFixture::TearDown();
  }

  // The states' work, then the main queue.
  void Work() {
    // A poll that runs out of work stops the service, and a stopped service runs nothing until
    // restart(). Handlers may queue more work, hence the passes; the limit of 100 ends the loop
    // even if they keep doing so.
    for (int pass = 0; pass < 100; ++pass) {
      states.restart();
      if (states.poll() == 0) break;
    }
    if (driver) driver->Pump();
  }
  void Set(const wchar_t* key, const SettingsValue& value) {
    settings->SetProperty(key, value, true, oxhelper::ChangedByUser);
  }
  bool Shows(const std::string& badge, const std::string& text, const Color& colour) {
    // Works and looks again until badge, text and colour match in the same pass, so a half-updated
    // screen does not count. Text and colour are checked for null first, as they may not be set
    // yet.
    return Eventually([&] {
      Work();
      const auto shown = screen->m_StatusView->backgroundColor();
      return screen->m_IDLabel->idString()->ToUtf8() == badge && screen->m_StatusTextLabel->text() &&
             screen->m_StatusTextLabel->text()->ToUtf8() == text && shown && *shown == colour;
    });
  }

  // Declared before the manager and the screen, so it is destroyed after them; the environment
  // holds only a plain pointer to it.
  boost::asio::io_context states;
  std::unique_ptr<UiDriver> driver;
  std::shared_ptr<oxshared::SettingsChangeNotifier> notifier;
  std::shared_ptr<oxgui::CGUIStateManager> manager;
  std::shared_ptr<oxgui::KQMainViewController> screen;
  std::shared_ptr<oxplatform::Window> window;
  std::unique_ptr<oxnetwork::CGUIStateBeaconNetwork> beacon;
};

TEST_F(GUIStatesEndpointTest, ANetworkSideBeaconShowsOnTheMainScreen) {
  StartWithHub();
  // The hub exists only after StartWithHub, and the network side's beacon needs it set before it
  // is created.
  oxnetwork::SetInterProcessHub(hub);
  driver = std::make_unique<UiDriver>();
  notifier = oxshared::SettingsChangeNotifier::GetInstance();
  oxgui::GUIStateEnvironment environment;
  environment.service = &states;
  environment.settings = settings;
  environment.timers = timers->Factory();
  manager = oxgui::CreateGUIStates(endpoint, environment);

  // These settings are in place before the screen exists, so the first check covers what a new
  // screen picks up, not only later changes.
  Set(ck::ClientIdOfSession, std::int32_t{123456789});
  Set(ck::Is_Logged_In, true);
  Set(ck::NetworkAvail, true);
  oxgui::RegisterMainViewStoryboard();
  screen = std::dynamic_pointer_cast<oxgui::KQMainViewController>(
      oxplatform::Storyboard::storyboardWithName("MainView")->instantiateInitialViewController());
  ASSERT_TRUE(screen);
  window = std::make_shared<oxplatform::Window>();
  window->setRootViewController(
      oxplatform::NavigationController::withRootViewController<oxgui::RSNavigationController>(screen));
  window->makeKeyAndVisible();
  // Components from 0 to 255 scaled to the range 0 to 1, with full opacity.
  const Color green{150 / 255.0, 215 / 255.0, 30 / 255.0, 1};
  const Color yellow{1, 210 / 255.0, 0, 1};
  const Color red{205 / 255.0, 50 / 255.0, 50 / 255.0, 1};
  EXPECT_TRUE(Shows("123 456 789", "Ready", green));

  // Created active, so it takes the count of state 6 from 0 to 1 without a further call.
  beacon = std::make_unique<oxnetwork::CGUIStateBeaconNetwork>(6, 0, oxplatform::GetUserId(), true);
  EXPECT_TRUE(Shows("123 456 789", "Incoming connection", yellow));
  EXPECT_EQ(manager->ActiveCount(6), 1);
  // Destroying the beacon is enough to bring the line back to the label's text.
  beacon.reset();
  EXPECT_TRUE(Shows("123 456 789", "Ready", green));

  // With login and network both off, the number gives way to "-" and the line turns red.
  Set(ck::Is_Logged_In, false);
  Set(ck::NetworkAvail, false);
  EXPECT_TRUE(Shows("-", "Not connected", red));
}

// The login's beacons are the shared layer's: in the GUI's own process they
// reach its state manager through the process's endpoint, and count beside
// the network side's beacons of the same state.
TEST_F(GUIStatesEndpointTest, TheSharedLayersBeaconsCountBesideTheNetworkSidesOnes) {
  StartWithHub();
  oxnetwork::SetInterProcessHub(hub);
  oxgui::GUIStateEnvironment environment;
  environment.service = &states;
  environment.settings = settings;
  environment.timers = timers->Factory();
  manager = oxgui::CreateGUIStates(endpoint, environment);
  // Waits until both counts are right at the same moment, since beacons may take several rounds of
  // Work to arrive.
  const auto counts = [&](std::int32_t six, std::int32_t seven) {
    return Eventually([&] {
      Work();
      return manager->ActiveCount(6) == six && manager->ActiveCount(7) == seven;
    });
  };

  // Created inactive, so it does not count until SetActive, whereas `waiting` counts from its
  // creation. That gives 0 for state 6 and 1 for state 7.
  auto incoming = std::make_unique<oxshared::CGUIStateBeaconCommon>(6, 0, false);
  auto waiting = std::make_unique<oxshared::CGUIStateBeaconCommon>(7, 0, true);
  EXPECT_TRUE(counts(0, 1));
  incoming->SetActive(true);
  // State 6 now has one beacon from each side and counts 2. Destroying the shared layer's one
  // leaves 1, and the state ends only with the network side's.
  beacon = std::make_unique<oxnetwork::CGUIStateBeaconNetwork>(6, 0, oxplatform::GetUserId(), true);
  EXPECT_TRUE(counts(2, 1));
  incoming.reset();
  waiting.reset();
  EXPECT_TRUE(counts(1, 0)) << "the network side's beacon still shows";
  beacon.reset();
  EXPECT_TRUE(counts(0, 0));
}

}  // namespace

}  // namespace oxtest::gui_states_endpoint_test
