/*
 * Tests three small holders: a box for a shared pointer, an owner for a signal connection and a
 * wrapper for a chat endpoint. The box shares its object with its copies, the connection owner
 * ends its slot when released, and the endpoint wrapper keeps a separate value. Weak pointers and
 * call counters make the lifetimes visible.
 */
#include "ui/bridges/SharedPointerContainer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/NotificationCenter.h"
#include "ui/bridges/ChatEndpointWrapper.h"
#include "ui/bridges/SignalsConnection.h"

#include <boost/signals2/signal.hpp>

namespace oxtest::shared_pointer_container_test {

namespace {

using oxgui::SharedPointerContainer;
using oxgui::SignalsConnection;

TEST(SharedPointerContainer, BoxesShareTheObjectAndKeepItAliveUntilTheLastOwnerGoes) {
  auto text = std::make_shared<std::string>("kept");
  std::weak_ptr<std::string> watch = text;
  auto first = SharedPointerContainer::sharedPointerContainerWithSharedPointer(text);
  // From here the boxes are the only owners, so the weak pointer reports on them alone.
  text.reset();
  auto second = first->copy();
  ASSERT_NE(second, first);
  EXPECT_EQ(second->sharedPointer(), first->sharedPointer());  // one object, not a copy of it
  first.reset();
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(*second->sharedPointerAs<std::string>(), "kept");

  // Clearing the pointer must free the object although the box itself lives on.
  second->setSharedPointer(nullptr);  // the last owner lets go
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(SharedPointerContainer::sharedPointerContainer()->sharedPointer(), nullptr);
}

TEST(SharedPointerContainer, TravelsInAUserInfoAsTheBoxItself) {
  auto box = SharedPointerContainer::sharedPointerContainerWithSharedPointer(std::make_shared<int>(5));
  oxplatform::NotificationCenter center;
  std::shared_ptr<SharedPointerContainer> seen;
  // The box is stored in the user info as a platform object and asked back by its type. Comparing
  // pointers below shows that the observer got this very box and not a copy.
  center.AddObserver("N", [&](const oxplatform::Notification& n) {
    seen = n.userInfo.at("group").AsObject<SharedPointerContainer>();
  });
  center.PostNotification("N", nullptr, {{"group", box}});
  ASSERT_EQ(seen, box);
  EXPECT_EQ(*seen->sharedPointerAs<int>(), 5);
  // Another platform object in the same place is not taken for a box.
  oxplatform::Object other(std::make_shared<oxgui::ChatEndpointWrapper>());
  // A mismatched type gives null, so a reader has to check the result before using it.
  EXPECT_EQ(other.AsObject<SharedPointerContainer>(), nullptr);
}

TEST(SignalsConnection, ReleasingOrDisconnectingEndsTheSlotOnce) {
  boost::signals2::signal<void()> signal;
  int calls = 0;
  // A plain Boost connection does not disconnect when destroyed; the wrapper adds that, so it has
  // to be kept for as long as the slot should run.
  auto connection = SignalsConnection::signalsConnectionWithConnection(signal.connect([&] { ++calls; }));
  signal();
  EXPECT_EQ(calls, 1);
  connection.reset();  // released: disconnected
  signal();
  EXPECT_EQ(calls, 1);

  auto second = SignalsConnection::signalsConnectionWithConnection(signal.connect([&] { ++calls; }));
  ASSERT_NE(second->connection(), nullptr);
  // Disconnecting also drops the stored connection, which is why the second call below finds
  // nothing and the later release has no further effect.
  second->disconnectConnection();
  EXPECT_EQ(second->connection(), nullptr);
  second->disconnectConnection();  // nothing left to do
  signal();
  EXPECT_EQ(calls, 1);

  // A connection whose slot is already gone is left as it is; a box emptied
  // from outside only clears.
  boost::signals2::connection gone = signal.connect([&] { ++calls; });
  gone.disconnect();
  auto third = SignalsConnection::signalsConnectionWithConnection(gone);
  // This empties the inner box behind the owner's back, so the release on the next line meets a
  // null pointer and must cope with it.
  third->connection()->setSharedPointer(nullptr);
  third.reset();
  signal();
  EXPECT_EQ(calls, 1);
}

TEST(ChatEndpointWrapper, HoldsItsEndpointByValue) {
  oxgui::ChatEndpointWrapper empty;
  EXPECT_EQ(empty.chatEndpoint().Id, 0u);
  EXPECT_EQ(empty.chatEndpoint().Type, 0u);
  oxgui::ChatEndpoint endpoint{42, 3};
  oxgui::ChatEndpointWrapper wrapper(endpoint);
  // The wrapper was built before this change and still answers 42; the new id gets in through
  // setChatEndpoint.
  endpoint.Id = 7;
  EXPECT_EQ(wrapper.chatEndpoint(), (oxgui::ChatEndpoint{42, 3}));
  wrapper.setChatEndpoint(endpoint);
  EXPECT_EQ(wrapper.chatEndpoint().Id, 7u);
}

}  // namespace

}  // namespace oxtest::shared_pointer_container_test
