// The process-wide hub, in a process of its own: once destroyed it is not made again.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/settings/CEventHub.h"

namespace oxtest::c_event_hub_lifetime_test {

namespace {

struct Handler : oxshared::IEventHandler {
  void HandleEvent(oxshared::eEventType, std::shared_ptr<oxshared::CEventProperties>) override { ++calls; }
  int calls = 0;
};

TEST(CEventHubLifetime, ProcessWideHubLivesWhileHandlersHoldIt) {
  // Concurrent first calls make one hub.
  std::vector<std::shared_ptr<oxshared::CEventHub>> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = oxshared::CEventHub::GetInstance(); });
  for (auto& t : threads) t.join();
  for (const auto& hub : seen) EXPECT_EQ(hub, seen[0]);
  seen.clear();

  auto handler = std::make_shared<Handler>();
  ASSERT_TRUE(handler->GetHub());
  auto hub = oxshared::CEventHub::GetInstance();
  EXPECT_EQ(handler->GetHub(), hub);
  EXPECT_TRUE(hub->RegisterEvent(oxshared::EventSessionStarted, handler));
  EXPECT_TRUE(hub->RegisterEvent(oxshared::EventSessionEnded, handler));
  hub.reset();

  oxshared::CEventHub::DestroyInstance();
  EXPECT_EQ(oxshared::CEventHub::GetInstance(), nullptr);
  oxshared::CEventHub::DestroyInstance();  // a second call does nothing

  // The handler still holds the hub and can use it normally.
  handler->GetHub()->FireEvent(oxshared::EventSessionStarted, std::make_shared<oxshared::CEventProperties>());
  EXPECT_EQ(handler->calls, 1);
  EXPECT_TRUE(handler->GetHub()->UnregisterEvent(oxshared::EventSessionStarted, handler.get()));
  std::weak_ptr<oxshared::CEventHub> weakHub = handler->GetHub();
  handler.reset();  // the destructor removes the rest and lets the hub go
  EXPECT_TRUE(weakHub.expired());

  // A handler made now has no hub, and its destruction is harmless.
  auto late = std::make_shared<Handler>();
  EXPECT_EQ(late->GetHub(), nullptr);
  late.reset();
  // Later tests of this process get a hub again.
  oxshared::CEventHub::ResetInstanceForTesting();
}

}  // namespace

}  // namespace oxtest::c_event_hub_lifetime_test
