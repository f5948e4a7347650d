/*
 * Checks that changes to watched settings become notifications, on the right thread and only while
 * a notifier is alive. A test holds the shared notifier, changes a setting, and compares the names
 * and thread ids that the fixture's observer recorded. Most changes post synchronously on the
 * changing thread, while the status code goes through the main thread hand-over and needs the
 * queue to be run. The settings instance, notification center, main queue and invoker are
 * process-wide, so tests must leave them as they found them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/Logging.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/SettingsChangeNotifier.h"
#include "core/settings/UserSettingsGUI.h"
#include "core/settings/UserSettingsInstance.h"
#include "core/settings/UserSettingsKeys.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

namespace oxtest::settings_change_notifier_test {

namespace {

namespace k = oxshared::UserSettingsKeys;
namespace ck = oxclientbase::ClientSettingsKeys;
using oxplatform::NotificationCenter;
using oxshared::SettingsChangeNotifier;
using ::testing::ElementsAre;

class SettingsChangeNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(0);
    // Calls left in the process-wide queue by an earlier test would otherwise post into this one.
    while (oxplatform::RunMainQueueOnce() > 0) {
    }
    UserSettingsInstance.Set(settings);
    // The empty name subscribes to notifications of whatever name, so unexpected ones show up in
    // the exact list comparisons too.
    token = NotificationCenter::DefaultCenter().AddObserver("", [this](const oxplatform::Notification& n) {
      posted.push_back(n.name);
      threads.push_back(std::this_thread::get_id());
      EXPECT_TRUE(n.userInfo.empty());
      EXPECT_EQ(n.object, nullptr);
    });
  }
  void TearDown() override {
    // The observer captures the fixture, so it must be gone before the fixture is destroyed.
    NotificationCenter::DefaultCenter().RemoveObserver(token);
    UserSettingsInstance.Reset();
  }
  void Set(const wchar_t* key, const SettingsValue& value) {
    settings->SetProperty(key, value, true, oxhelper::ChangedByUser);
  }

  std::shared_ptr<oxgui::UserSettingsGUI> settings = std::make_shared<oxgui::UserSettingsGUI>();
  NotificationCenter::ObserverToken token = 0;
  // Filled in step with threads: entry i of both belongs to the same notification. There is no
  // lock, so a test using a worker joins it before reading them.
  std::vector<std::string> posted;
  std::vector<std::thread::id> threads;
};

TEST_F(SettingsChangeNotifierTest, EachWatchedSettingPostsItsNotificationOnTheChangingThread) {
  // The returned pointer must be kept, because it is what keeps the notifier alive.
  const auto notifier = SettingsChangeNotifier::GetInstance();
  EXPECT_EQ(SettingsChangeNotifier::GetInstance(), notifier);
  Set(ck::ClientIdOfSession, std::int32_t{123456789});
  Set(k::SessionPasswordText, std::wstring(L"4711"));
  Set(ck::NetworkAvail, true);
  Set(ck::Is_Logged_In, true);
  Set(k::LastSelectedTab, std::int32_t{3});  // not watched
  // Four names for five changes: NetworkAvail and Is_Logged_In share one notification, and
  // LastSelectedTab adds none. The spelling is compared literally, so correcting a name would
  // break its observers.
  EXPECT_THAT(posted, ElementsAre("Seetings_IdDidUpdateNotification", "Settings_PasswordDidUpdateNotification",
                                  "Settings_IsLoggedIn", "Settings_IsLoggedIn"));
  for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(SettingsChangeNotifierTest, TheStatusCodeNotificationArrivesLaterOnTheMainThread) {
  const auto notifier = SettingsChangeNotifier::GetInstance();
  // The change is made off the main thread. After the join the handler has run, yet nothing is
  // posted until this thread runs the queue.
  std::thread worker([&] { Set(k::CGSComplexStatus, std::vector<std::wstring>{L"1", L"online"}); });
  worker.join();
  EXPECT_TRUE(posted.empty());
  while (oxplatform::RunMainQueueOnce() > 0) {
  }
  EXPECT_THAT(posted, ElementsAre("Settings_StatusCodeChangedNotidication"));
  EXPECT_EQ(threads.at(0), std::this_thread::get_id());
}

TEST_F(SettingsChangeNotifierTest, AReleasedNotifierPostsNothingAndANewOneIsMadeOnDemand) {
  // The temporary shared pointer dies at the end of this statement. That the weak one has expired
  // proves GetInstance keeps no owning reference.
  std::weak_ptr<SettingsChangeNotifier> weak = SettingsChangeNotifier::GetInstance();
  EXPECT_TRUE(weak.expired());
  Set(ck::ClientIdOfSession, std::int32_t{1});
  EXPECT_TRUE(posted.empty());

  const auto fresh = SettingsChangeNotifier::GetInstance();
  Set(ck::ClientIdOfSession, std::int32_t{2});
  EXPECT_THAT(posted, ElementsAre("Seetings_IdDidUpdateNotification"));
}

// User settings that keep every connection they hand out.
class ConnectionKeepingSettings : public oxgui::UserSettingsGUI {
 public:
  boost::signals2::connection ConnectValueChanged(const std::wstring& name, const ValueChangedHandler& handler,
                                                  int mode) override {
    // The base class makes the real connection, so the notifier behaves as usual and the test
    // merely watches.
    return Keep(UserSettingsGUI::ConnectValueChanged(name, handler, mode));
  }
  boost::signals2::connection ConnectIntChanged(const std::wstring& name, const IntChangedHandler& handler,
                                                int mode) override {
    return Keep(UserSettingsGUI::ConnectIntChanged(name, handler, mode));
  }
  boost::signals2::connection ConnectBoolChanged(const std::wstring& name, const BoolChangedHandler& handler,
                                                 int mode) override {
    return Keep(UserSettingsGUI::ConnectBoolChanged(name, handler, mode));
  }
  boost::signals2::connection ConnectStringChanged(const std::wstring& name, const StringChangedHandler& handler,
                                                   int mode) override {
    return Keep(UserSettingsGUI::ConnectStringChanged(name, handler, mode));
  }
  std::size_t Connected() const {
    std::size_t count = 0;
    // Copies of a signals2 connection refer to the same slot, so a disconnect made by the notifier
    // is visible here.
    for (const auto& connection : handedOut) count += connection.connected() ? 1 : 0;
    return count;
  }
  std::vector<boost::signals2::connection> handedOut;

 private:
  boost::signals2::connection Keep(boost::signals2::connection connection) {
    handedOut.push_back(connection);
    return connection;
  }
};

TEST_F(SettingsChangeNotifierTest, ANotifierDisconnectsItsFiveSlotsWhenItGoes) {
  auto keeping = std::make_shared<ConnectionKeepingSettings>();
  // Replaces the fixture's settings before the notifier exists, since the notifier connects when
  // it is created.
  UserSettingsInstance.Set(keeping);
  for (int round = 1; round <= 3; ++round) {
    auto notifier = SettingsChangeNotifier::GetInstance();
    // The list also keeps dead connections, so it grows to 5, 10 and 15, while the connected count
    // returns to 5 in each round.
    EXPECT_EQ(keeping->handedOut.size(), 5u * round);
    EXPECT_EQ(keeping->Connected(), 5u) << "round " << round;
    notifier.reset();
    EXPECT_EQ(keeping->Connected(), 0u) << "round " << round;
  }
}

TEST_F(SettingsChangeNotifierTest, AGivenMainThreadHandOverIsUsed) {
  std::vector<std::function<void()>> handedOver;
  oxshared::SetMainThreadInvoker([&](std::function<void()> call) { handedOver.push_back(std::move(call)); });
  const auto notifier = SettingsChangeNotifier::GetInstance();
  Set(k::CGSComplexStatus, std::vector<std::wstring>{L"2"});
  // The invoker refers to the local vector, so it is removed before ASSERT_EQ can leave the test
  // early.
  oxshared::SetMainThreadInvoker(nullptr);
  ASSERT_EQ(handedOver.size(), 1u);
  EXPECT_TRUE(posted.empty());
  // Running the stored call by hand stands in for the main thread; the notification appears only
  // now.
  handedOver[0]();
  EXPECT_THAT(posted, ElementsAre("Settings_StatusCodeChangedNotidication"));
}

}  // namespace

}  // namespace oxtest::settings_change_notifier_test
