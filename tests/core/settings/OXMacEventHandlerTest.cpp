/*
 * Drives the event handler through a real event hub and records the notifications that come out.
 * Each fixture test starts with a registered handler and an observer that appends to a vector, so
 * a fired event can be checked by name, keys and converted values. Other tests call the static
 * parameter conversion directly or register a handler that no shared pointer owns.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/runtime/Logging.h"
#include "core/settings/OXMacEventHandler.h"
#include "platform/NotificationCenter.h"
#include "support/LogCapture.h"

namespace oxtest::ox_mac_event_handler_test {

namespace {

using oxgui::OXMacEventHandler;
using oxplatform::NotificationCenter;

class OXMacEventHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(0);
    token = NotificationCenter::DefaultCenter().AddObserver("", [this](const oxplatform::Notification& n) {
      posted.push_back(n);
    });
    OXMacEventHandler::RegisterMacEventHandler(handler);
  }
  void TearDown() override {
    // One test unregisters the handler itself, so this second call must tolerate a handler with no
    // registrations left.
    OXMacEventHandler::UnregisterMacEventHandler(handler.get());
    // The observer lambda captures this, so it has to be removed before the fixture and its vector
    // are destroyed.
    NotificationCenter::DefaultCenter().RemoveObserver(token);
  }
  void Fire(std::int32_t type, const std::shared_ptr<oxshared::CEventProperties>& properties) {
    hub->FireEvent(static_cast<oxshared::eEventType>(type), properties);
  }
  static std::set<std::string> Keys(const oxplatform::Notification& n) {
    std::set<std::string> keys;
    for (const auto& [key, value] : n.userInfo) keys.insert(key);
    return keys;
  }

  // Must stay declared above the handler, whose initializer uses it; members are initialized in
  // declaration order.
  std::shared_ptr<oxshared::CEventHub> hub = std::make_shared<oxshared::CEventHub>();
  std::shared_ptr<OXMacEventHandler> handler = std::make_shared<OXMacEventHandler>(hub);
  NotificationCenter::ObserverToken token = 0;
  std::vector<oxplatform::Notification> posted;
};

TEST_F(OXMacEventHandlerTest, RegistersFor48TypesAndUnregistersFromAll) {
  EXPECT_EQ(OXMacEventHandler::RegisteredEventTypes().size(), 48u);
  EXPECT_EQ(hub->CountRegistrations(handler.get()), 48u);
  OXMacEventHandler::UnregisterMacEventHandler(handler.get());
  EXPECT_EQ(hub->CountRegistrations(handler.get()), 0u);
}

TEST_F(OXMacEventHandlerTest, SessionStartCarriesExactlyItsThreeKeysConvertedByKind) {
  auto p = std::make_shared<oxshared::CEventProperties>();
  p->SetInt(1000, 7);
  p->SetInt(1013, 2);
  p->SetString(1014, L"Fernwartung \u00fc");
  p->SetBool(1001, true);  // not listed for this event
  Fire(1014, p);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].name, "OXEventOXSessionStartNotification");
  EXPECT_EQ(Keys(posted[0]), (std::set<std::string>{"OXSessionID", "OXSessionMode", "OXSessionType"}));
  EXPECT_EQ(posted[0].userInfo.at("OXSessionID").AsNumber()->intValue(), 7);
  // The wide character U+00FC has to arrive as the two UTF-8 bytes C3 BC.
  EXPECT_EQ(*posted[0].userInfo.at("OXSessionType").AsString(), "Fernwartung \xc3\xbc");
}

// Six events are fired but four notifications are expected, so two of them must post nothing.
// Properties that an event does not list are dropped without a log line: the strings 1046 and 1047
// are set on the first event, yet its keys do not include them.
TEST_F(OXMacEventHandlerTest, RowsDecideWhatIsCopiedAndPosted) {
  oxtest::LogCapture log;
  auto end = std::make_shared<oxshared::CEventProperties>();
  for (std::int32_t id : {1000, 1013, 1015, 1039}) end->SetInt(id, id);
  end->SetString(1046, L"a");
  end->SetString(1047, L"b");
  Fire(1015, end);
  Fire(1026, end);
  Fire(1045, end);
  Fire(1024, end);
  auto joined = std::make_shared<oxshared::CEventProperties>();
  joined->SetInt(1000, 1);
  joined->SetInt(1001, 2);
  Fire(1000, joined);
  auto capacity = std::make_shared<oxshared::CEventProperties>();
  // 3000000000 is above the signed 32-bit maximum of 2147483647, so a conversion through a signed
  // int would turn it into -1294967296 and fail the check below.
  capacity->SetUInt(1026, 3000000000u);
  Fire(1040, capacity);

  ASSERT_EQ(posted.size(), 4u);
  EXPECT_EQ(posted[0].name, "OXEventOXSessionEndNotification");
  EXPECT_EQ(Keys(posted[0]), (std::set<std::string>{"OXSessionID", "OXSessionMode", "OXSessionEndpointType",
                                                    "OXSessionEndReason"}));
  EXPECT_EQ(posted[1].name, "OXEventWhiteboardModeChangedNotification");
  EXPECT_TRUE(posted[1].userInfo.empty());
  EXPECT_EQ(posted[2].name, "OXEventMeetingNewParticipantNotification");
  EXPECT_EQ(Keys(posted[2]), (std::set<std::string>{"OXSessionID", "ParticipantID"}));
  EXPECT_EQ(posted[3].userInfo.at("Capacity").AsNumber()->unsignedIntegerValue(), 3000000000u);
  EXPECT_FALSE(log.Contains(L"AddParameterToUserInfo"));
}

// None of the three ids adds an entry, but they differ in logging: 1006 produces the error line,
// while 1027 and 1051 are skipped silently.
TEST_F(OXMacEventHandlerTest, AParameterWithoutAKeyIsSkippedWithAnErrorLineInsideTheRangeOnly) {
  oxtest::LogCapture log;
  oxshared::CEventProperties p;
  p.SetInt(1006, 1);
  p.SetInt(1027, 1);
  oxplatform::UserInfo info;
  OXMacEventHandler::AddParameterToUserInfo(info, p, 1006);
  OXMacEventHandler::AddParameterToUserInfo(info, p, 1027);
  OXMacEventHandler::AddParameterToUserInfo(info, p, 1051);
  EXPECT_TRUE(info.empty());
  EXPECT_TRUE(log.Contains(L"AddParameterToUserInfo unknown parameter 1006", 300));
  EXPECT_FALSE(log.Contains(L"unknown parameter 1027"));
  EXPECT_FALSE(log.Contains(L"unknown parameter 1051"));
}

TEST(OXMacEventHandlerLifetime, RegistrationOfAnUnownedHandlerThrowsBadWeakPtr) {
  auto hub = std::make_shared<oxshared::CEventHub>();
  OXMacEventHandler unowned(hub);
  // The aliasing constructor with an empty owner gives a non-null pointer with a use count of
  // zero. Nothing will try to delete the stack object, and no control block exists from which the
  // handler could obtain a shared pointer to itself, hence bad_weak_ptr.
  std::shared_ptr<OXMacEventHandler> alias(std::shared_ptr<void>(), &unowned);
  EXPECT_THROW(OXMacEventHandler::RegisterMacEventHandler(alias), std::bad_weak_ptr);
}

}  // namespace

}  // namespace oxtest::ox_mac_event_handler_test
