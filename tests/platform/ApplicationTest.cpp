/*
 * Drives the shared Application through its life cycle, local notifications, sounds, URLs, screen
 * orientation and background time. The fixture makes the test thread the main thread, resets the
 * singleton, and then attaches a recording delegate and a notification observer, so a test
 * compares what both saw with the calls it made. Transitions asked for on a worker wait in the
 * main queue until the test runs it, while the worker's other requests take effect at once.
 * Outgoing effects are read back from an ApplicationRecording, and background time from a manual
 * clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Application.h"
#include "platform/Clock.h"
#include "platform/DeviceProfile.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Screen.h"
#include "tests/support/ApplicationRecording.h"

namespace oxtest::application_test {

using namespace oxplatform;

// Logs the delegate callbacks in the order they arrive, each with the state seen from inside the
// callback, so one vector comparison checks both order and timing.
class RecordingDelegate : public ApplicationDelegate {
 public:
  bool applicationDidFinishLaunching(Application& app) override { return Record("didFinishLaunching", app); }
  void applicationWillResignActive(Application& app) override { Record("willResignActive", app); }
  void applicationDidEnterBackground(Application& app) override { Record("didEnterBackground", app); }
  void applicationWillEnterForeground(Application& app) override { Record("willEnterForeground", app); }
  void applicationDidBecomeActive(Application& app) override { Record("didBecomeActive", app); }
  void applicationWillTerminate(Application& app) override { Record("willTerminate", app); }

  // "call@state" with the state the application reports during the call.
  std::vector<std::string> calls;
  // Once a callback arrives on another thread this stays false, whatever follows.
  bool allOnMainThread = true;

 private:
  bool Record(const std::string& call, Application& app) {
    // Indexed by the numeric value of ApplicationState, so the order must follow the enum, and a
    // state added there needs a name here.
    static const char* const kStates[] = {"active", "inactive", "background"};
    calls.push_back(call + "@" + kStates[static_cast<int>(app.applicationState())]);
    allOnMainThread = allOnMainThread && IsMainThread();
    // The result matters for didFinishLaunching alone, which returns it to the application; the
    // void callbacks drop it.
    return true;
  }
};

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AdoptMainThread();
    Application::Shared().ResetForTesting();
    Application::Shared().setDelegate(delegate_);
    token_ = NotificationCenter::DefaultCenter().AddObserver("", [this](const Notification& n) {
      // rfind with position 0 is a prefix test: it matches only at the start of the name, so
      // notifications from other subjects are left out.
      if (n.name.rfind("UIApplication", 0) == 0) notifications_.push_back(n.name);
    });
  }
  void TearDown() override {
    // The observer captured this fixture, so it has to go before the fixture is destroyed.
    NotificationCenter::DefaultCenter().RemoveObserver(token_);
    Application::Shared().ResetForTesting();
    ResetDeviceProfile();
  }

  // Shared with the application, while the fixture keeps its own reference to read the log.
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  std::vector<std::string> notifications_;
  NotificationCenter::ObserverToken token_ = 0;
};

// The nine expected calls come from seven requests: launching gives two, entering the background
// two, the repeated request none, returning two, and the last three requests one each.
TEST_F(ApplicationTest, TransitionsCallTheDelegateAndPostOnTheMainThread) {
  Application& app = Application::Shared();
  app.finishLaunching();
  app.enterBackground();
  app.enterBackground();  // already there: nothing
  app.becomeActive();
  app.resignActive();
  app.becomeActive();
  app.terminate();
  // A "will" callback still sees the old state and a "did" callback the new one:
  // willEnterForeground reports background, and the didBecomeActive after it reports active. Going
  // from active to background passes through willResignActive first.
  EXPECT_EQ(delegate_->calls,
            (std::vector<std::string>{"didFinishLaunching@inactive", "didBecomeActive@active",
                                      "willResignActive@active", "didEnterBackground@background",
                                      "willEnterForeground@background", "didBecomeActive@active",
                                      "willResignActive@active", "didBecomeActive@active", "willTerminate@active"}));
  // Each delegate call is paired with one posted notification, so the two logs have equal length.
  EXPECT_EQ(notifications_.size(), delegate_->calls.size());
  EXPECT_EQ(notifications_.front(), kApplicationDidFinishLaunchingNotification);
  EXPECT_EQ(notifications_.back(), kApplicationWillTerminateNotification);

  // From a worker the transition is handed to the main thread.
  delegate_->calls.clear();
  std::thread worker([&] { app.enterBackground(); });
  worker.join();
  // The worker has already finished, yet nothing has happened: its call only queued the
  // transition, and the state stays active until the main queue runs.
  EXPECT_TRUE(delegate_->calls.empty());
  EXPECT_EQ(app.applicationState(), ApplicationState::Active);
  RunMainQueueUntilIdle();
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"willResignActive@active", "didEnterBackground@background"}));
  EXPECT_TRUE(delegate_->allOnMainThread);
}

TEST_F(ApplicationTest, AWorkersQueriesNotificationsSoundsAndUrlsPassAndAreRecorded) {
  Application& app = Application::Shared();
  const std::filesystem::path sound = std::filesystem::temp_directory_path() / "ox-application-test-nudge.wav";
  // The sound needs a file that exists, as the missing path below yields no id. The temporary
  // stream closes at the end of the statement, so the bytes are on disk before the worker starts.
  std::ofstream(sound) << "RIFF";
  const auto recording = ApplicationRecording::Install();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    EXPECT_EQ(app.applicationState(), ApplicationState::Active);
    app.scheduleLocalNotification({"first", "nudge.wav", std::nullopt, "", ""});
    app.cancelAllLocalNotifications();
    app.scheduleLocalNotification({"second", "nudge.wav", std::nullopt, "", ""});
    EXPECT_FALSE(app.createSystemSound("/no/such/nudge.wav"));
    const auto id = app.createSystemSound(sound.string());
    // A failed ASSERT leaves only this lambda, not the test. The flag done then stays false, and
    // the check after the join stops the test.
    ASSERT_TRUE(id);
    // The same file keeps its id: a notice per chat line makes no new sound.
    EXPECT_EQ(app.createSystemSound(sound.string()), id);
    app.playSystemSound(*id);
    app.playSystemSound(*id + 7);  // unknown: nothing
    EXPECT_TRUE(app.openURL("https://example.invalid/a?b=c"));
    EXPECT_FALSE(app.openURL("no scheme here"));
    // An empty scheme before the colon is refused just like a missing one.
    EXPECT_FALSE(app.openURL(":empty"));
    done = true;
  });
  worker.join();
  ASSERT_TRUE(done);
  // The cancel removed "first", so only "second" is pending, while the recording still counts both
  // requests to schedule.
  ASSERT_EQ(app.scheduledLocalNotifications().size(), 1u);
  EXPECT_EQ(app.scheduledLocalNotifications()[0].alertBody, "second");
  EXPECT_EQ(recording->Notifications().size(), 2u);
  EXPECT_EQ(recording->CancelAllCount(), 1u);
  // Two plays were asked for, but the one with the unknown id leaves no record. In the same way
  // only the accepted URL shows up below.
  EXPECT_EQ(recording->Sounds(), (std::vector<std::string>{sound.string()}));
  EXPECT_EQ(recording->Urls(), (std::vector<std::string>{"https://example.invalid/a?b=c"}));
  std::filesystem::remove(sound);
}

// A partner's nudges schedule a notice each while the application is in the
// background: the application keeps the 64 that fire soonest, as the phone
// does (undated ones fire now, equal ones in the order scheduled), however
// many come.
TEST_F(ApplicationTest, AtMostSixtyFourLocalNotificationsArePendingTheSoonestFiring) {
  Application& app = Application::Shared();
  // Dated ones, the latest first, then 20,000 undated ones.
  for (int i = 99; i >= 0; --i) app.scheduleLocalNotification({"dated " + std::to_string(i), "", 1e9 + i, "", ""});
  // Undated notifications fire now, ahead of the 100 dated ones, and push them all out. Among
  // equals the earlier scheduled wins, so "now 0" to "now 63" stay and "now 64" onwards find no
  // room.
  for (int i = 0; i < 20000; ++i) app.scheduleLocalNotification({"now " + std::to_string(i), "", std::nullopt, "", ""});
  auto pending = app.scheduledLocalNotifications();
  ASSERT_EQ(pending.size(), Application::kMaxPendingLocalNotifications);
  for (std::size_t i = 0; i < pending.size(); ++i) EXPECT_EQ(pending[i].alertBody, "now " + std::to_string(i));

  app.cancelAllLocalNotifications();
  // Scheduled latest first, so from the 65th on each new one displaces the latest still pending:
  // "dated 35" pushes out "dated 99", and in the end 0 to 63 remain.
  for (int i = 99; i >= 0; --i) app.scheduleLocalNotification({"dated " + std::to_string(i), "", 1e9 + i, "", ""});
  // This fires before all the dated ones and takes the place of "dated 63".
  app.scheduleLocalNotification({"now", "", std::nullopt, "", ""});
  pending = app.scheduledLocalNotifications();
  ASSERT_EQ(pending.size(), 64u);
  EXPECT_EQ(pending.front().alertBody, "now");
  // The undated one sits at index 0, which shifts the rest by one: index 1 holds "dated 0" and
  // index 63 holds "dated 62".
  for (std::size_t i = 1; i < pending.size(); ++i) EXPECT_EQ(pending[i].alertBody, "dated " + std::to_string(i - 1));
}

// Whoever scheduled a notification with an identifier cancels its own and
// leaves everyone else's; an empty identifier names none.
TEST_F(ApplicationTest, CancellingByIdentifierLeavesTheOthersNotifications) {
  Application& app = Application::Shared();
  // Sets only the body and the identifier; the other fields keep their defaults, which leaves the
  // positional initialisers to the tests that need a date.
  auto notice = [](const char* body, const char* identifier) {
    LocalNotification notification;
    notification.alertBody = body;
    notification.identifier = identifier;
    return notification;
  };
  app.scheduleLocalNotification(notice("mine 1", "mine"));
  app.scheduleLocalNotification(notice("reminder", ""));
  app.scheduleLocalNotification(notice("other", "other"));
  app.scheduleLocalNotification(notice("mine 2", "mine"));
  // "reminder" has an empty identifier itself and still survives this call, so all four stay.
  app.cancelLocalNotification("");
  EXPECT_EQ(app.scheduledLocalNotifications().size(), 4u);
  app.cancelLocalNotification("mine");
  std::vector<std::string> left;
  for (const LocalNotification& pending : app.scheduledLocalNotifications()) left.push_back(pending.alertBody);
  // Both "mine" entries go in one call, and the remaining two keep the order in which they were
  // scheduled.
  EXPECT_EQ(left, (std::vector<std::string>{"reminder", "other"}));
  app.cancelLocalNotification("none such");
  EXPECT_EQ(app.scheduledLocalNotifications().size(), 2u);
}

TEST_F(ApplicationTest, ScreenBoundsFollowTheStatusBarAndNativeBoundsStayPortrait) {
  DeviceProfile profile = DefaultDeviceProfile();
  // 375 by 667 points at a scale of 2 gives the native size expected below, 750 by 1334 pixels.
  profile.screen = ScreenInfo{375, 667, 2, 2};
  SetDeviceProfile(profile);
  const std::pair<InterfaceOrientation, Rect> cases[] = {
      {InterfaceOrientation::Portrait, {0, 0, 375, 667}},
      {InterfaceOrientation::PortraitUpsideDown, {0, 0, 375, 667}},
      {InterfaceOrientation::LandscapeLeft, {0, 0, 667, 375}},
      {InterfaceOrientation::LandscapeRight, {0, 0, 667, 375}},
  };
  for (const auto& [orientation, bounds] : cases) {
    Application::Shared().setStatusBarOrientation(orientation);
    // Fetched anew for each orientation, after it has been set, so the bounds belong to the
    // current case. Landscape swaps width and height, but the native bounds must not move.
    const Screen screen = Screen::mainScreen();
    EXPECT_EQ(screen.bounds(), bounds) << static_cast<int>(orientation);
    EXPECT_EQ(screen.nativeBounds(), (Rect{0, 0, 750, 1334}));
  }
}

// Background tasks get distinct identifiers other than 0 and leave when
// ended (twice is harmless); the background time counts down on the platform
// clock from the moment the application entered the background, not below 0,
// and is unbounded outside it.
TEST(ApplicationBackground, TasksAndTheRemainingTimeFollowTheBackgroundOnThePlatformClock) {
  auto clock = std::make_shared<ManualClock>();
  // This test has no fixture, so it keeps the previous clock and puts it back itself at the end.
  const auto previous = SetClock(clock);
  Application& app = Application::Shared();
  app.ResetForTesting();
  app.setBackgroundTimeBudget(30);
  // A lower limit stands for "unbounded", so the test does not depend on the exact value returned.
  EXPECT_GT(app.backgroundTimeRemaining(), 1e9);
  const BackgroundTaskIdentifier first = app.beginBackgroundTask([] {});
  // An empty expiration handler is accepted and still gets a valid identifier.
  const BackgroundTaskIdentifier second = app.beginBackgroundTask({});
  EXPECT_NE(first, kBackgroundTaskInvalid);
  EXPECT_NE(second, kBackgroundTaskInvalid);
  EXPECT_NE(first, second);
  app.endBackgroundTask(first);
  app.endBackgroundTask(first);
  app.endBackgroundTask(kBackgroundTaskInvalid);
  // Ending the first task a second time or ending the invalid identifier must not touch the second
  // task, which is still running.
  EXPECT_EQ(app.runningBackgroundTasks(), std::vector<BackgroundTaskIdentifier>{second});

  // These five seconds pass in the foreground and must not count, so the full 30 are left on
  // entering the background.
  clock->AdvanceMilliseconds(5000);
  app.enterBackground();
  EXPECT_DOUBLE_EQ(app.backgroundTimeRemaining(), 30.0);
  clock->AdvanceMilliseconds(12500);
  // 30 less 12.5 seconds leaves 17.5. Another 20 would give -2.5, which is reported as 0.
  EXPECT_DOUBLE_EQ(app.backgroundTimeRemaining(), 17.5);
  clock->AdvanceMilliseconds(20000);
  EXPECT_DOUBLE_EQ(app.backgroundTimeRemaining(), 0.0);
  app.becomeActive();
  EXPECT_GT(app.backgroundTimeRemaining(), 1e9);
  EXPECT_TRUE(app.isMultitaskingSupported());
  app.setMultitaskingSupported(false);
  EXPECT_FALSE(app.isMultitaskingSupported());
  // The reset drops the second task, which was never ended, and turns multitasking support back
  // on.
  app.ResetForTesting();
  EXPECT_TRUE(app.runningBackgroundTasks().empty());
  EXPECT_TRUE(app.isMultitaskingSupported());
  SetClock(previous);
}

}  // namespace oxtest::application_test
