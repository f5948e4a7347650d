#include "network/startup/COnlineNotificationDispatcher.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <memory>
#include <string>
#include <functional>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/PropertyFlags.h"
#include "core/runtime/SettingsValue.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "tests/network/session/SessionTestDoubles.h"
#include "tests/support/LogCapture.h"

namespace oxtest::online_notification_dispatcher_test {
namespace {

namespace CK = oxclientbase::ClientSettingsKeys;
using boost::posix_time::minutes;
using boost::posix_time::time_from_string;
using oxhelper::BCommand;
using oxnetwork::COnlineNotificationDispatcher;

class COnlineNotificationDispatcherTest : public ::testing::Test {
 protected:
  COnlineNotificationDispatcherTest() {
    clock->Set(time_from_string("2026-03-04 05:06:07"));
    SetInt(oxhelper::GlobalSettingsKeys::ClientID, 7);
    oxnetwork::OnlineNotificationCollaborators collaborators;
    collaborators.settings = [this]() -> std::shared_ptr<oxhelper::ISettings> { return settings; };
    collaborators.sendToMaster = [this](BCommand& command, std::uint32_t sender) {
      sent.emplace_back(command, sender);
      if (onSend) onSend();
    };
    collaborators.registerInstantSupport = [this](std::int32_t code) {
      if (!handlerPresent) return false;
      registered.push_back(code);
      return true;
    };
    collaborators.clock = clock;
    dispatcher = std::make_unique<COnlineNotificationDispatcher>(std::move(collaborators));
  }

  void SetInt(const wchar_t* key, std::int32_t value) {
    settings->SetProperty(key, SettingsValue(value), true, oxhelper::ChangedByLogic);
  }
  void SetText(const wchar_t* key, const std::wstring& value) {
    settings->SetProperty(key, SettingsValue(value), true, oxhelper::ChangedByLogic);
  }
  void SetLoggedIn(bool loggedIn) {
    settings->SetProperty(CK::Is_Logged_In, SettingsValue(loggedIn), true, oxhelper::ChangedByLogic);
  }
  // A request to notify partner 42 that restores instant-support code 5.
  void RequestNotification() {
    SetInt(CK::Restore_Session_Do_Notify, 1);
    SetInt(CK::Restore_Session_Notify_ID, 42);
    SetInt(CK::Restore_Session_WinSession_Id, 3);
    SetInt(CK::Restore_Session_InstantSupport_Id, 5);
  }
  std::int32_t Int(const wchar_t* key) const { return settings->GetInt(key); }
  // The token time of a request made that long ago.
  std::wstring TokenTimeAgo(const boost::posix_time::time_duration& age) const {
    return oxhelper::StringToWString(boost::posix_time::to_iso_string(clock->Now() - age));
  }

  LogCapture log;
  std::shared_ptr<oxnetwork::MachineSettings> settings = std::make_shared<oxnetwork::MachineSettings>();
  std::shared_ptr<sessiontest::SteppingUtcClock> clock = std::make_shared<sessiontest::SteppingUtcClock>();
  std::vector<std::pair<BCommand, std::uint32_t>> sent;
  std::vector<std::int32_t> registered;
  bool handlerPresent = true;
  std::function<void()> onSend;
  std::unique_ptr<COnlineNotificationDispatcher> dispatcher;
};

// Logged in: the notification goes out as the own ID to the partner, the
// code is registered again and the request is cleared.
TEST_F(COnlineNotificationDispatcherTest, ALoggedInDeviceNotifiesThePartnerAndClearsTheRequest) {
  RequestNotification();
  SetLoggedIn(true);
  EXPECT_TRUE(dispatcher->Send(false));
  ASSERT_EQ(sent.size(), 1u);
  const BCommand& notification = sent[0].first;
  EXPECT_EQ(sent[0].second, 7u);
  EXPECT_EQ(notification.GetCommandClass(), 3);
  EXPECT_EQ(notification.GetCommandType(), 31);
  EXPECT_EQ(notification.GetParamInt(7).second, 15);
  EXPECT_EQ(notification.GetParamInt(3).second, 7);
  EXPECT_EQ(notification.GetParamInt(6).second, 42);
  EXPECT_FALSE(notification.HasParam(37));
  EXPECT_EQ(registered, std::vector<std::int32_t>{5});
  EXPECT_TRUE(log.Contains(L"COnlineNotificationDispatcher::Send() RestoreSession: OnlineNotification was sent to 42", 100));
  EXPECT_TRUE(log.Contains(L"COnlineNotificationDispatcher::Send() Register InstantSupport-Id 5 for reconnect", 100));
  EXPECT_EQ(Int(CK::Restore_Session_Do_Notify), 0);
  EXPECT_EQ(Int(CK::Restore_Session_Own_TS_ID), 0);
  EXPECT_EQ(Int(CK::Restore_Session_WinSession_Id), -1);
  EXPECT_EQ(Int(CK::Restore_Session_InstantSupport_Id), 0);
  EXPECT_FALSE(dispatcher->Send(false));
  EXPECT_EQ(sent.size(), 1u);
}

// After the main window's report the send waits for the login: nothing
// happens and nothing is cleared; the next login sends it. Without the
// instant-support handler a line says the code was not registered.
TEST_F(COnlineNotificationDispatcherTest, AfterTheMainWindowTheNotificationWaitsForTheLogin) {
  dispatcher->SetFun_IsLoggedIn();
  RequestNotification();
  handlerPresent = false;
  EXPECT_FALSE(dispatcher->Send(true));
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(Int(CK::Restore_Session_Do_Notify), 1);
  EXPECT_EQ(Int(CK::Restore_Session_WinSession_Id), 3);

  SetLoggedIn(true);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(log.Contains(L"COnlineNotificationDispatcher::SetFun_IsLoggedIn() onlineNotification triggered by login", 70));
  EXPECT_TRUE(log.Contains(L"COnlineNotificationDispatcher::Send() Couldn't register InstantSupport-Id 5 for reconnect, "
                           L"InstantSupportCommandHandler is NULL",
                           300));
  EXPECT_EQ(Int(CK::Restore_Session_Do_Notify), 0);
}

// The login handler sends nothing for a request of another device ID, nor
// while "Is_Logged_In" reads false; a request without the own client ID
// waits.
TEST_F(COnlineNotificationDispatcherTest, TheLoginSendsOnlyForTheOwnIdWhileLoggedIn) {
  dispatcher->SetFun_IsLoggedIn();
  RequestNotification();
  SetInt(CK::Restore_Session_Own_TS_ID, 8);
  SetLoggedIn(true);
  SetLoggedIn(false);
  EXPECT_TRUE(sent.empty());
  SetInt(CK::Restore_Session_Own_TS_ID, 0);
  SetInt(oxhelper::GlobalSettingsKeys::ClientID, 0);
  SetLoggedIn(true);
  EXPECT_TRUE(log.Contains(L"COnlineNotificationDispatcher::SetFun_IsLoggedIn() onlineNotification triggered by login", 70));
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(Int(CK::Restore_Session_Do_Notify), 1);
}

// Without a notification asked the request is dropped once its token is
// older than an hour; a token time that does not parse counts as expired.
TEST_F(COnlineNotificationDispatcherTest, ARequestWithoutNotificationIsDroppedAnHourAfterItsToken) {
  struct Case {
    const char* name;
    std::wstring tokenTime;
    bool dropped;
  };
  const Case cases[] = {
      {"59 minutes old", TokenTimeAgo(minutes(59)), false},
      {"60 minutes old", TokenTimeAgo(minutes(60)), false},
      {"61 minutes old", TokenTimeAgo(minutes(61)), true},
      {"not a time", L"20261304T050607", true},
      {"no time", L"", true},
  };
  for (const Case& c : cases) {
    SetInt(CK::Restore_Session_Do_Notify, 0);
    SetInt(CK::Restore_Session_Notify_ID, 42);
    SetInt(CK::Restore_Session_Token, 9);
    SetText(CK::Restore_Session_Token_Time, c.tokenTime);
    SetInt(CK::Restore_Session_WinSession_Id, 3);
    EXPECT_FALSE(dispatcher->Send(false)) << c.name;
    EXPECT_EQ(Int(CK::Restore_Session_Notify_ID), c.dropped ? 0 : 42) << c.name;
    EXPECT_EQ(Int(CK::Restore_Session_Token), c.dropped ? 0 : 9) << c.name;
    EXPECT_EQ(settings->GetString(CK::Restore_Session_Token_Time), c.dropped ? L"" : c.tokenTime) << c.name;
    EXPECT_EQ(Int(CK::Restore_Session_WinSession_Id), c.dropped ? -1 : 3) << c.name;
  }
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(log.Contains(L"COnlineNotificationDispatcher::Send: Invalid token time: 20261304T050607", 100));
}

// A send asked for while one runs (the login and the main window at once)
// does not send the notification a second time.
TEST_F(COnlineNotificationDispatcherTest, ASendDuringASendNotifiesThePartnerOnce) {
  RequestNotification();
  SetLoggedIn(true);
  onSend = [this] {
    onSend = nullptr;
    EXPECT_FALSE(dispatcher->Send(true));
  };
  EXPECT_TRUE(dispatcher->Send(false));
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(registered.size(), 1u);
}

}  // namespace
}  // namespace oxtest::online_notification_dispatcher_test
