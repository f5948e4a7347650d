/*
 * Checks that an event fired on a CEventHub reaches the default notification center while an
 * OXNotificationCenter exists, and that destroying the center ends this. The single test adds its
 * observer first, creates the center on a hub, fires an event with two integer properties, then
 * destroys the center and fires the same event again.
 */
#include "core/settings/OXNotificationCenter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/runtime/Logging.h"
#include "platform/NotificationCenter.h"

namespace oxtest::ox_notification_center_test {

using oxplatform::NotificationCenter;

TEST(OXNotificationCenterTest, HubEventsBecomeNotificationsWhileItLivesAndNoneAfter) {
  oxhelper::SetLogLevel(0);
  std::vector<oxplatform::Notification> posted;
  const auto token = NotificationCenter::DefaultCenter().AddObserver(
      "OXEventStatefulSessionStateChangedNotification",
      [&posted](const oxplatform::Notification& notification) { posted.push_back(notification); });
  auto hub = std::make_shared<oxshared::CEventHub>();
  auto center = std::make_unique<oxgui::OXNotificationCenter>(hub);
  // Sharing ownership keeps the handler's address valid for CountRegistrations after the center is
  // gone.
  const std::shared_ptr<oxgui::OXMacEventHandler> handler = center->eventHubHandler();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(hub->CountRegistrations(handler.get()), oxgui::OXMacEventHandler::RegisteredEventTypes().size());

  auto properties = std::make_shared<oxshared::CEventProperties>();
  // Property 1000 must come out as OXSessionID 7 and property 1028 as StatefulSessionState 4.
  properties->SetInt(1000, 7);
  properties->SetInt(1028, 4);
  hub->FireEvent(static_cast<oxshared::eEventType>(1041), properties);
  // Posted on the firing thread, before FireEvent returned.
  ASSERT_EQ(posted.size(), 1u);
  const auto& info = posted[0].userInfo;
  ASSERT_TRUE(info.count("OXSessionID") && info.count("StatefulSessionState"));
  EXPECT_EQ(info.at("OXSessionID").AsNumber()->intValue(), 7);
  EXPECT_EQ(info.at("StatefulSessionState").AsNumber()->intValue(), 4);

  center.reset();
  EXPECT_EQ(hub->CountRegistrations(handler.get()), 0u);
  hub->FireEvent(static_cast<oxshared::eEventType>(1041), properties);
  EXPECT_EQ(posted.size(), 1u);
  // The lambda refers to the local vector posted, so it must not stay registered once the test
  // returns.
  NotificationCenter::DefaultCenter().RemoveObserver(token);
}

}  // namespace oxtest::ox_notification_center_test
