/*
 * Checks what a notification does in each application state: a sound when active and the flag asks
 * for it, a local notice in the background, nothing when inactive. The main bundle and the shared
 * application are process-wide, so the fixture installs a temporary bundle and resets the
 * application before each test and undoes both afterwards. The recording counts what was played or
 * posted over time, while scheduledLocalNotifications shows what is still pending after
 * replacements.
 */
#include "core/runtime/PlatformNotifications.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/Application.h"
#include "platform/Bundle.h"
#include "tests/support/ApplicationRecording.h"
#include "tests/support/TemporaryBundle.h"

namespace oxtest::platform_notifications_test {

using oxplatform::Application;
using oxplatform::ApplicationState;

class PlatformNotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A few bytes are enough, since the tests compare the file's name and path, not its audio.
    bundle_.WriteFile("nudge.wav", "RIFF");
    bundle_.WriteFile("Info.plist", InfoPlist(false));
    oxplatform::Bundle::SetMainBundleForTesting(bundle_.MakeBundle());
    Application::Shared().ResetForTesting();
  }
  void TearDown() override {
    Application::Shared().ResetForTesting();
    oxplatform::Bundle::SetMainBundleForTesting(nullptr);
  }
  static std::string InfoPlist(bool exitsOnSuspend) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>UIApplicationExitsOnSuspend</key>") +
           (exitsOnSuspend ? "<true/>" : "<false/>") + "</dict></plist>\n";
  }
  // Moves the application to the state, from the test's (main) thread.
  static void Enter(ApplicationState state) {
    Application& application = Application::Shared();
    if (state == ApplicationState::Background) application.enterBackground();
    if (state == ApplicationState::Inactive) application.resignActive();
    // Active needs no step, because a reset application is already in that state. A failed ASSERT
    // leaves this helper but not the test that called it.
    ASSERT_EQ(application.applicationState(), state);
  }

  // TearDown takes the bundle out of use as main bundle before this member is destroyed.
  TemporaryBundle bundle_;
};

TEST_F(PlatformNotificationsTest, SoundInFrontNoticeInTheBackgroundNothingWhenInactive) {
  struct Case {
    const char* name;
    ApplicationState state;
    std::int32_t flags;
    std::size_t sounds, notices;
  };
  // The bit of value 2 asks for the sound: flags 1 | 4 = 5 lack it and stay silent. In the
  // background the notice appears whatever the flags say.
  const std::vector<Case> cases = {
      {"active, flags 0", ApplicationState::Active, 0, 0, 0},
      {"active, sound", ApplicationState::Active, 2, 1, 0},
      {"active, other bits", ApplicationState::Active, 1 | 4, 0, 0},
      {"inactive, sound", ApplicationState::Inactive, 2, 0, 0},
      {"background, flags 0", ApplicationState::Background, 0, 0, 1},
      {"background, sound", ApplicationState::Background, 2, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Application::Shared().ResetForTesting();
    // A new recording for each case, after the reset, keeps the counts from adding up over the
    // loop.
    const auto recording = ApplicationRecording::Install();
    Enter(c.state);
    oxshared::GetPlatformNotifications()->Notify(L"Ann \u00e9crit", c.flags);
    EXPECT_EQ(recording->Sounds().size(), c.sounds);
    const auto notices = recording->Notifications();
    // Fatal, because notices[0] is read below.
    ASSERT_EQ(notices.size(), c.notices);
    if (c.notices) {
      // The literal is split because c is a hex digit and would otherwise be taken into the \xa9
      // escape.
      EXPECT_EQ(notices[0].alertBody, "Ann \xc3\xa9" "crit");
      // The notice names the sound by file name, even with flags 0, whereas a sound played
      // directly is given as a full path.
      EXPECT_EQ(notices[0].soundName, "nudge.wav");
    }
    if (c.sounds) EXPECT_EQ(recording->Sounds()[0], (bundle_.path() / "nudge.wav").string());
  }
}

TEST_F(PlatformNotificationsTest, ReplacingCancelsFirstAndAnApplicationThatExitsOnSuspendGetsNoNotice) {
  Enter(ApplicationState::Background);
  auto notifications = oxshared::GetPlatformNotifications();
  notifications->Notify(L"first", 0);
  // The second argument decides about pending notices: 0 keeps "first", so two are scheduled, and
  // the 1 passed with "third" removes both before adding its own.
  notifications->NotifyReplacing(L"second", 0, 0);
  EXPECT_EQ(Application::Shared().scheduledLocalNotifications().size(), 2u);
  notifications->NotifyReplacing(L"third", 1, 0);
  const auto scheduled = Application::Shared().scheduledLocalNotifications();
  ASSERT_EQ(scheduled.size(), 1u);
  EXPECT_EQ(scheduled[0].alertBody, "third");

  bundle_.WriteFile("Info.plist", InfoPlist(true));
  // The changed Info.plist takes effect through a newly made bundle.
  oxplatform::Bundle::SetMainBundleForTesting(bundle_.MakeBundle());
  notifications->NotifyReplacing(L"fourth", 1, 2);
  // "third" was cancelled although "fourth" was not posted, so cancelling does not depend on a new
  // notice following.
  EXPECT_TRUE(Application::Shared().scheduledLocalNotifications().empty());
}

TEST_F(PlatformNotificationsTest, OneObjectWhileHeldANewOneAfterAndCallableFromAnyThread) {
  auto first = oxshared::GetPlatformNotifications();
  EXPECT_EQ(oxshared::GetPlatformNotifications(), first);
  std::weak_ptr<oxshared::IPlatformNotifications> weak = first;
  first.reset();
  // The accessor holds no strong reference of its own, so the object ends with its last user.
  EXPECT_TRUE(weak.expired());
  auto second = oxshared::GetPlatformNotifications();
  EXPECT_NE(second, nullptr);
  const auto recording = ApplicationRecording::Install();
  Enter(ApplicationState::Background);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([] {
      // 4 threads * 50 calls post 200 notices. n % 2 mixes adding with replacing, so how many stay
      // pending depends on timing and just the upper limit can be checked.
      for (int n = 0; n < 50; ++n) oxshared::GetPlatformNotifications()->NotifyReplacing(L"x", n % 2, 2);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(recording->Notifications().size(), 200u);
  EXPECT_LE(Application::Shared().scheduledLocalNotifications().size(), Application::kMaxPendingLocalNotifications);
}

}  // namespace oxtest::platform_notifications_test
