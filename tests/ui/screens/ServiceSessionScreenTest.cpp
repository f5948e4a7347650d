/*
 * Tests the screen that shows a session code while the user waits for a partner: its badge, the
 * reminders it schedules in the background, its close button and the way to the options. The
 * fixture supplies what the screen works with, namely the settings world, an owner that counts
 * close requests, a session manager of its own and a recording of the application's notifications.
 * Show builds the screen from its nib and returns it, and each test stores it in the member that
 * Badge and TearDown use. Changes to settings or to the application state take effect on the
 * screen once the driver is pumped.
 */
#include "ui/screens/KQServiceSessionViewController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/runtime/GenericSessionIdentifier.h"
#include "core/settings/ClientSettingsKeys.h"
#include "gui/session/IServiceSessionScreenOwner.h"
#include "platform/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "tests/support/ApplicationRecording.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingSessionManager.h"
#include "tests/support/UiDriver.h"
#include "tests/ui/screens/MainScreenWorld.h"
#include "ui/screens/RSIDLabelServiceSession.h"
#include "ui/widgets/RSNavigationController.h"

namespace oxtest::service_session_screen_test {

namespace {

using namespace oxplatform;
using oxgui::KQServiceSessionViewController;
namespace ck = oxclientbase::ClientSettingsKeys;

std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

class ScreenOwner : public oxgui::IServiceSessionScreenOwner {
 public:
  void closeKQServiceSessionViewController() override { ++closes; }
  int closes = 0;
};

// The service screen from its nib in the application's navigation
// controller, on the GUI's user settings, with a session manager of its own.
class ServiceSessionScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application object is shared by the whole process, so notifications left by an earlier
    // test are cleared before recording starts.
    Application::Shared().ResetForTesting();
    recording = ApplicationRecording::Install();
    world.SetUp({{"IDS_SESSION_CODE", "Session code"},
                 {"IDS_KQ_MAIN_ID", "ID"},
                 {"IDS_SERVICE_CASE_WAITING_FOR_PARTNER", "Your supporter has not joined yet."}});
    oxgui::RegisterServiceSessionNibs();
    oxgui::IServiceSessionScreenOwner::Install(owner);
  }
  void TearDown() override {
    if (window) window->setHidden(true);
    driver.Pump();
    window.reset();
    navigation.reset();
    screen.reset();
    driver.Pump();
    // The session manager is shut down only after the screen that uses it has been released and
    // the queue pumped.
    sessions->Shutdown(1);
    // Takes the owner back out of its process-wide place, so the next test does not start with
    // this one.
    oxgui::IServiceSessionScreenOwner::Install({});
    Nib::unregisterNib("KQServiceSession");
    Nib::unregisterNib("KQServiceSession_iPad");
    world.TearDown();
    Application::Shared().ResetForTesting();
  }
  // The identifier and the session manager are set before the window becomes visible. The caller
  // has to keep the result in the screen member, since Badge reads the label through it.
  std::shared_ptr<KQServiceSessionViewController> Show(std::int32_t code = 12345678) {
    auto shown = std::make_shared<KQServiceSessionViewController>("KQServiceSession");
    shown->setIdentifier(oxhelper::SupportSessionIdentifier(code));
    shown->setSessionManager(sessions);
    navigation = NavigationController::withRootViewController<oxgui::RSNavigationController>(shown);
    window = std::make_shared<Window>();
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    driver.Pump();
    return shown;
  }
  // Both settings are written before the single pump.
  void LogIn(bool loggedIn, bool network) {
    world.Set(ck::NetworkAvail, network);
    world.Set(ck::Is_Logged_In, loggedIn);
    driver.Pump();
  }
  std::shared_ptr<oxgui::RSIDLabel> Badge() const { return screen->m_IDLabel; }
  // Gives the texts of the notifications still scheduled, so cancelled ones are absent here, while
  // the recording keeps its own lists.
  std::vector<std::string> Pending() const {
    std::vector<std::string> bodies;
    for (const LocalNotification& n : Application::Shared().scheduledLocalNotifications()) bodies.push_back(n.alertBody);
    return bodies;
  }

  UiDriver driver;
  MainScreenWorld world;
  std::shared_ptr<ApplicationRecording> recording;
  std::shared_ptr<ScreenOwner> owner = std::make_shared<ScreenOwner>();
  // Declared before the session manager and so destroyed after it; the session entries added there
  // are built on this journal.
  SessionJournal journal;
  std::shared_ptr<RecordingSessionManager> sessions = std::make_shared<RecordingSessionManager>();
  std::shared_ptr<KQServiceSessionViewController> screen;
  std::shared_ptr<NavigationController> navigation;
  std::shared_ptr<Window> window;
};

TEST_F(ServiceSessionScreenTest, TheBadgeShowsTheCodeOnlyWhileLoggedInWithANetwork) {
  screen = Show();
  ASSERT_NE(std::dynamic_pointer_cast<oxgui::RSIDLabelServiceSession>(Badge()), nullptr);
  EXPECT_EQ(Text(Badge()->badgeString()), "Session code");
  EXPECT_EQ(Text(Badge()->idString()), "-");
  EXPECT_EQ(Badge()->fontSizeOfID(), 18);  // a phone
  EXPECT_EQ(Badge()->fontSizeOfBadgeText(), 18);

  LogIn(true, false);  // logged in without a network
  EXPECT_EQ(Text(Badge()->idString()), "-");
  // Back to fully offline, so the next step checks login and network arriving together.
  LogIn(false, false);
  LogIn(true, true);
  // The code 12345678 gets an "s" and hyphens after the second and fifth digits, where the main
  // screen's ID has groups of three.
  EXPECT_EQ(Text(Badge()->idString()), "s12-345-678");  // no digit grouping of the ID's kind
  LogIn(false, true);
  EXPECT_EQ(Text(Badge()->idString()), "-");
}

TEST_F(ServiceSessionScreenTest, EachBackgroundEntryWithoutAPartnerRemindsOnce) {
  screen = Show();
  Application& app = Application::Shared();
  // Two rounds show that coming back to the foreground neither blocks the next reminder nor
  // removes the last one.
  for (int entry = 1; entry <= 2; ++entry) {
    app.enterBackground();
    driver.Pump();
    app.becomeActive();
    driver.Pump();
  }
  EXPECT_EQ(Pending(), (std::vector<std::string>{"Your supporter has not joined yet.",
                                                 "Your supporter has not joined yet."}));
  EXPECT_EQ(recording->Notifications().size(), 2u);

  // A partner in a running session: no reminder.
  sessions->AddIncomingSession(std::make_shared<RecordingIncomingEntry>(7, journal));
  app.enterBackground();
  driver.Pump();
  // The count stays at the two from the loop, so this third entry into the background added none.
  EXPECT_EQ(recording->Notifications().size(), 2u);
}

// The screen cancels its own reminders when it goes, nobody else's.
TEST_F(ServiceSessionScreenTest, ClosingTheScreenCancelsOnlyItsOwnReminder) {
  screen = Show();
  // A notification from elsewhere in the application, which has to survive the end of the screen.
  LocalNotification other;
  other.alertBody = "someone else's";
  other.identifier = "other";
  Application::Shared().scheduleLocalNotification(other);
  screen->triggerWaitingInBackgroundNotification();
  EXPECT_EQ(Pending().size(), 2u);
  // Read now, because the screen is gone by the time the cancelled identifiers are compared.
  const std::string mine = screen->waitingNotificationIdentifier();

  window->setHidden(true);
  driver.Pump();
  // The window, the navigation controller and the fixture each hold a reference, directly or
  // through one another, so all three must go before the screen is destroyed.
  window.reset();
  navigation.reset();
  screen.reset();
  driver.Pump();
  EXPECT_EQ(Pending(), std::vector<std::string>{"someone else's"});
  EXPECT_EQ(recording->Cancelled(), std::vector<std::string>{mine});
  // Cancelling everything would have taken the other notification too, so the screen must cancel
  // by identifier.
  EXPECT_EQ(recording->CancelAllCount(), 0u);
}

TEST_F(ServiceSessionScreenTest, TheButtonAsksTheOwnerToCloseAndOptionsNeedTheirStoryboard) {
  screen = Show();
  ASSERT_TRUE(driver.TapButton(*screen->m_SendIDButton));
  driver.Pump();
  EXPECT_EQ(owner->closes, 1);

  LogCapture log;
  screen->OpenOptions();
  EXPECT_TRUE(log.Contains(L"KQMainViewController: no storyboard, nib or segue named KQSettings", 300));
  // Only the service screen itself is on the stack; the failed attempt pushed nothing.
  EXPECT_EQ(navigation->viewControllers().size(), 1u);

  // With the options' storyboard, its scene is pushed.
  auto settings = std::make_shared<Storyboard>("KQSettings");
  // Set when the scene is made, so it stays null until the options are opened.
  std::shared_ptr<ViewController> options;
  settings->addScene("KQMainSettingsStoryboardID", [&options] {
    options = std::make_shared<ViewController>();
    return options;
  });
  Storyboard::registerStoryboard(settings);
  screen->OpenOptions();
  driver.Pump();
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(navigation->topViewController(), options);
  // The fixture's TearDown does not cover this storyboard, so the test removes it itself.
  Storyboard::unregisterStoryboard("KQSettings");
}

}  // namespace

}  // namespace oxtest::service_session_screen_test
