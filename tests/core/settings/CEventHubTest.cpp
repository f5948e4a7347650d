/*
 * Exercises the event hub and the property map that its events carry. A fixture gives each hub
 * test a fresh hub, on which recording handlers are registered and events fired. Delivery happens
 * inside FireEvent, so assertions can follow the call directly. The hub tests go through order,
 * removal, handler lifetime, re-entrance, exceptions and threads, and the last test works on a
 * property map alone. Warnings are read through a log capture and depend on the log level, which
 * SetUp puts back to 0 before each fixture test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/runtime/Logging.h"
#include "core/settings/CEventHub.h"
#include "support/LogCapture.h"

namespace oxtest::c_event_hub_test {

namespace {

using oxshared::CEventHub;
using oxshared::CEventProperties;
using oxshared::eEventType;
using ::testing::ElementsAre;

constexpr eEventType kStateChanged = oxshared::EventStatefulSessionStateChanged;   // 1041
constexpr eEventType kSynchronized = oxshared::EventParticipantManagerSynchronized;  // 1013

class RecordingHandler : public oxshared::IEventHandler {
 public:
  // The handler is bound to the hub passed in, not to the process-wide one. Registration stays a
  // separate step that each test does itself.
  explicit RecordingHandler(std::shared_ptr<CEventHub> hub) : IEventHandler(std::move(hub)) {}
  void HandleEvent(eEventType type, std::shared_ptr<CEventProperties> properties) override {
    // Recording comes before the callback, so a delivery is in the list even when onEvent throws.
    events.push_back(type);
    last = std::move(properties);
    // An empty std::function throws when called, so handlers without a callback must skip it.
    if (onEvent) onEvent(type);
  }
  std::vector<eEventType> events;
  std::shared_ptr<CEventProperties> last;
  std::function<void(eEventType)> onEvent;
};

class CEventHubTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(0); }
  std::shared_ptr<RecordingHandler> MakeHandler() { return std::make_shared<RecordingHandler>(hub); }
  void Fire(eEventType type) { hub->FireEvent(type, std::make_shared<CEventProperties>()); }

  // googletest builds a new fixture object for each test, so no registration carries over from one
  // to the next.
  std::shared_ptr<CEventHub> hub = std::make_shared<CEventHub>();
};

TEST_F(CEventHubTest, DoubleRegistrationDeliversOnce) {
  auto handler = MakeHandler();
  EXPECT_TRUE(hub->RegisterEvent(kStateChanged, handler));
  // The same handler and type a second time answers false and adds nothing, which is why the
  // single firing below leaves one element in events.
  EXPECT_FALSE(hub->RegisterEvent(kStateChanged, handler));
  auto properties = std::make_shared<CEventProperties>();
  properties->SetInt(oxshared::EventParam::StatefulSessionState, 3);
  hub->FireEvent(kStateChanged, properties);
  EXPECT_THAT(handler->events, ElementsAre(kStateChanged));
  EXPECT_EQ(handler->last, properties);  // the very map, shared
  Fire(kSynchronized);
  EXPECT_EQ(handler->events.size(), 1u);
}

TEST_F(CEventHubTest, UnregisterPerTypeAndTheWarningOfASecondUnregister) {
  auto handler = MakeHandler();
  hub->RegisterEvent(kSynchronized, handler);
  hub->RegisterEvent(kStateChanged, handler);
  hub->UnregisterEvent(kSynchronized, handler);
  Fire(kSynchronized);
  Fire(kStateChanged);
  EXPECT_THAT(handler->events, ElementsAre(kStateChanged));

  // The capture starts here, so the empty check shows that a successful removal logs nothing. Only
  // the repeated removal further down adds a line.
  oxtest::LogCapture capture;
  hub->UnregisterEvent(kStateChanged, handler);
  EXPECT_TRUE(capture.Lines().empty());
  EXPECT_EQ(hub->CountRegistrations(handler.get()), 0u);
  hub->UnregisterEvent(kStateChanged, handler);
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // A captured line is a pair of level and text. The number in the text is the value of
  // kStateChanged.
  EXPECT_EQ(lines[0], std::make_pair(200, std::wstring(L"CEventHub::UnregisterEvent: failed, type=1041")));

  // The silent form only answers.
  EXPECT_FALSE(hub->UnregisterEvent(kStateChanged, handler.get()));
  EXPECT_EQ(capture.Lines().size(), 1u);
  Fire(kStateChanged);
  EXPECT_EQ(handler->events.size(), 1u);

  // The warning is kept back above level 200.
  oxhelper::SetLogLevel(300);
  hub->UnregisterEvent(kStateChanged, handler);
  EXPECT_EQ(capture.Lines().size(), 1u);
  oxhelper::SetLogLevel(0);
}

TEST_F(CEventHubTest, ReleasedHandlerIsSkippedAndLeavesNoEntry) {
  int calls = 0;
  auto handler = MakeHandler();
  handler->onEvent = [&](eEventType) { ++calls; };
  hub->RegisterEvent(kStateChanged, handler);
  hub->RegisterEvent(kSynchronized, handler);
  // The address outlives the handler and serves only as a lookup key; it must not be dereferenced
  // after the reset.
  const oxshared::IEventHandler* address = handler.get();
  EXPECT_EQ(hub->CountRegistrations(address), 2u);
  handler.reset();
  // The count drops from 2 to 0 without an unregister call, so a registration neither owns the
  // handler nor outlasts it.
  EXPECT_EQ(hub->CountRegistrations(address), 0u);
  Fire(kStateChanged);
  EXPECT_EQ(calls, 0);
  hub->UnregisterAllEvents(address);  // nothing left: does nothing
}

TEST_F(CEventHubTest, ReceiversRunInConnectionOrderWithTheSameMap) {
  std::vector<std::string> order;
  std::vector<std::shared_ptr<CEventProperties>> maps;
  auto first = MakeHandler();
  first->onEvent = [&](eEventType) { order.push_back("handler"); };
  hub->RegisterEvent(kStateChanged, first);
  // The returned connection is what DisconnectEvent needs, with the same type, to remove the
  // callable; there is no handler object to name it by.
  auto connection = hub->ConnectEvent(kStateChanged, [&](eEventType, const std::shared_ptr<CEventProperties>& p) {
    order.push_back("callable");
    maps.push_back(p);
  });
  auto empty = std::make_shared<CEventProperties>();
  hub->FireEvent(kStateChanged, empty);
  EXPECT_THAT(order, ElementsAre("handler", "callable"));
  EXPECT_EQ(first->last, empty);
  EXPECT_EQ(maps[0], empty);
  EXPECT_TRUE(maps[0]->IsEmpty());

  hub->DisconnectEvent(kStateChanged, connection);
  Fire(kStateChanged);
  // The third element comes from the firing after the disconnect, which reached the handler alone.
  EXPECT_THAT(order, ElementsAre("handler", "callable", "handler"));

  Fire(static_cast<eEventType>(4242));  // nobody ever registered: nothing happens
}

TEST_F(CEventHubTest, WhatAReceiverThrowsReachesTheRaiser) {
  auto thrower = MakeHandler();
  thrower->onEvent = [](eEventType) { throw std::runtime_error("receiver failed"); };
  // Registered after the thrower, so the exception leaves FireEvent before this handler's turn and
  // its list stays empty.
  auto later = MakeHandler();
  hub->RegisterEvent(kStateChanged, thrower);
  hub->RegisterEvent(kStateChanged, later);
  EXPECT_THROW(Fire(kStateChanged), std::runtime_error);
  EXPECT_TRUE(later->events.empty());

  // The hub's lock was released: registering and firing still work.
  hub->UnregisterEvent(kStateChanged, thrower);
  Fire(kStateChanged);
  EXPECT_EQ(later->events.size(), 1u);
}

TEST_F(CEventHubTest, ReceiverMayRegisterUnregisterAndFireFromInside) {
  auto handler = MakeHandler();
  auto other = MakeHandler();
  // Each hub call in this callback enters the hub again while it is delivering. A non-recursive
  // lock held during delivery would deadlock here.
  handler->onEvent = [&](eEventType type) {
    if (type != kStateChanged) return;
    hub->UnregisterEvent(kStateChanged, handler);
    hub->RegisterEvent(kSynchronized, other);
    Fire(kSynchronized);
  };
  hub->RegisterEvent(kStateChanged, handler);
  Fire(kStateChanged);
  // The handler removed itself during the first firing, so this one reaches nobody. Both lists
  // therefore end with one element.
  Fire(kStateChanged);
  EXPECT_THAT(handler->events, ElementsAre(kStateChanged));
  EXPECT_THAT(other->events, ElementsAre(kSynchronized));
}

TEST_F(CEventHubTest, HandlerReleasedDuringItsOwnEventIsDestroyedSafely) {
  auto handler = MakeHandler();
  std::shared_ptr<RecordingHandler> owner = handler;
  // Once the local handler pointer is reset, owner is the last outside reference, and it is
  // dropped while the handler's own onEvent is running. Without a reference held by the firing,
  // the function object would be destroyed during its call.
  handler->onEvent = [&](eEventType) { owner.reset(); };
  hub->RegisterEvent(kStateChanged, handler);
  const oxshared::IEventHandler* address = handler.get();
  handler.reset();
  Fire(kStateChanged);  // the firing holds the handler until HandleEvent returns
  EXPECT_FALSE(owner);
  EXPECT_EQ(hub->CountRegistrations(address), 0u);
}

TEST_F(CEventHubTest, RegisteringAnEmptyHandlerIsRefused) {
  EXPECT_FALSE(hub->RegisterEvent(kStateChanged, nullptr));
  Fire(kStateChanged);
}

TEST_F(CEventHubTest, ParallelFiringAndRegistration) {
  std::atomic<int> delivered{0};
  std::atomic<bool> stop{false};
  struct Counter : oxshared::IEventHandler {
    Counter(std::shared_ptr<CEventHub> h, std::atomic<int>& c) : IEventHandler(std::move(h)), count(c) {}
    void HandleEvent(eEventType, std::shared_ptr<CEventProperties>) override { ++count; }
    std::atomic<int>& count;
  };
  auto counter = std::make_shared<Counter>(hub, delivered);
  hub->RegisterEvent(kStateChanged, counter);
  std::thread churn([&] {
    while (!stop) {
      // The transient dies at the end of each round, so registration and destruction keep
      // overlapping with the three firing threads.
      auto transient = std::make_shared<Counter>(hub, delivered);
      hub->RegisterEvent(kStateChanged, transient);
      hub->RegisterEvent(kSynchronized, transient);
    }
  });
  std::vector<std::thread> firers;
  for (int t = 0; t < 3; ++t) {
    firers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) Fire(kStateChanged);
    });
  }
  for (auto& t : firers) t.join();
  // Set only after the firing threads have been joined, so that the churn goes on during all of
  // their work. The churn loop would not end without it.
  stop = true;
  churn.join();
  // Three threads firing 2000 times give the permanent counter 6000 calls. Transients caught by a
  // firing add more, hence a lower bound and not an exact count.
  EXPECT_GE(delivered.load(), 6000);
}

TEST(CEventProperties, SettersReplaceAndReadersCheckTheKind) {
  CEventProperties p;
  EXPECT_TRUE(p.SetInt(1000, 5));
  EXPECT_TRUE(p.SetString(1000, L"text"));
  // The string replaced the int under the same id, and the kind changed with it. Reading it as an
  // int then gives 0 and attempts no conversion.
  EXPECT_EQ(p.GetValue(1000)->GetKind(), 5);
  EXPECT_EQ(p.GetInt(1000), 0);
  EXPECT_EQ(p.GetString(1000), L"text");

  p.SetBool(1003, true);
  // Minus two to the power of 40 does not fit in 32 bits, so a value cut short on the way would
  // show.
  p.SetInt64(1001, -(std::int64_t{1} << 40));
  // One more than the largest signed 32-bit number; it would turn negative if it were handled as
  // an int.
  p.SetUInt(1026, 0x80000000u);
  EXPECT_TRUE(p.GetBool(1003));
  EXPECT_EQ(p.GetInt64(1001), -(std::int64_t{1} << 40));
  EXPECT_EQ(p.GetUInt(1026), 0x80000000u);
  EXPECT_EQ(p.GetInt(1026), 0);     // a uint is not an int
  EXPECT_EQ(p.GetInt64(1026), 0);
  EXPECT_FALSE(p.GetBool(1001));
  EXPECT_EQ(p.GetFloat(1003), 0.0f);
  EXPECT_EQ(p.GetByteArray(1003).first, 0u);

  // Absent ids.
  EXPECT_FALSE(p.HasValue(1999));
  EXPECT_EQ(p.GetValue(1999), nullptr);
  EXPECT_EQ(p.GetString(1999), L"");

  // The reserved kinds are read when present.
  p.SetValue(1030, std::make_shared<oxshared::CEventValueFloat>(1.5f));
  p.SetValue(1031, std::make_shared<oxshared::CEventValueByteArray>(oxhelper::MakeByteArrayTuple("xy")));
  EXPECT_EQ(p.GetFloat(1030), 1.5f);
  EXPECT_EQ(oxhelper::ByteArrayView(p.GetByteArray(1031)), "xy");
  // Storing a null value leaves the id absent, as if it had never been set.
  p.SetValue(1031, nullptr);
  EXPECT_FALSE(p.HasValue(1031));
}

}  // namespace

}  // namespace oxtest::c_event_hub_test
