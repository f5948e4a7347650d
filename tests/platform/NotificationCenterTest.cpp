#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/PlatformObject.h"
#include "platform/UserDefaults.h"

namespace oxtest::notification_center_test {

namespace {

using oxplatform::NotificationCenter;
using oxplatform::Number;
using oxplatform::Object;

TEST(NotificationCenterTest, DeliversByNameInOrderAndSkipsObserversRemovedDuringThePost) {
  NotificationCenter center;
  std::vector<std::string> seen;
  NotificationCenter::ObserverToken second = 0;
  center.AddObserver("A", [&](const oxplatform::Notification& n) {
    seen.push_back("first:" + n.name);
    center.RemoveObserver(second);
  });
  second = center.AddObserver("A", [&](const oxplatform::Notification&) { seen.push_back("second"); });
  center.AddObserver("", [&](const oxplatform::Notification& n) {
    seen.push_back("all:" + n.name + ":" + *n.userInfo.at("k").AsString());
  });
  center.PostNotification("A", nullptr, {{"k", std::string("v")}});
  center.PostNotification("B", nullptr, {{"k", std::string("w")}});
  EXPECT_THAT(seen, ::testing::ElementsAre("first:A", "all:A:v", "all:B:w"));
  center.RemoveObserver(second);  // already gone: ignored
}

// A platform object travels in a user info as itself (not a copy), comes
// back only as its own class or a base, and keeps its object alive as long
// as the user info does.
TEST(NotificationCenterTest, PlatformObjectsTravelInTheUserInfoByIdentity) {
  struct Box : oxplatform::PlatformObject {
    int value = 7;
  };
  struct Other : oxplatform::PlatformObject {};
  NotificationCenter center;
  std::shared_ptr<Box> seen;
  std::shared_ptr<Other> wrongKind;
  center.AddObserver("N", [&](const oxplatform::Notification& n) {
    seen = n.userInfo.at("box").AsObject<Box>();
    wrongKind = n.userInfo.at("box").AsObject<Other>();
  });
  auto box = std::make_shared<Box>();
  std::weak_ptr<Box> watch = box;
  oxplatform::UserInfo info{{"box", box}};
  box.reset();
  EXPECT_FALSE(watch.expired());  // the user info keeps it
  center.PostNotification("N", nullptr, info);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen, watch.lock());
  EXPECT_EQ(seen->value, 7);
  EXPECT_EQ(wrongKind, nullptr);
  EXPECT_EQ(info.at("box"), Object(watch.lock()));
  EXPECT_FALSE(info.at("box") == Object(std::make_shared<Box>()));  // another box, same contents
  EXPECT_TRUE(Object(std::shared_ptr<Box>()).IsNil());
  EXPECT_EQ(Object(std::string("x")).AsObject<Box>(), nullptr);
  info.clear();
  seen.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(NotificationCenterTest, SenderFilterAndGroupsThatGoWithTheirOwner) {
  NotificationCenter center;
  int fromA = 0, fromAny = 0, grouped = 0;
  const int senderA = 0, senderB = 0;
  center.AddObserver("N", &senderA, [&](const oxplatform::Notification&) { ++fromA; });
  center.AddObserver("N", [&](const oxplatform::Notification&) { ++fromAny; });
  {
    oxplatform::ObservationGroup group(center);
    group.Observe("N", [&](const oxplatform::Notification&) { ++grouped; });
    group.Observe("M", &senderB, [&](const oxplatform::Notification&) { ++grouped; });
    center.PostNotification("N", &senderA);
    center.PostNotification("N", &senderB);
    center.PostNotification("M", &senderB);
    center.PostNotification("M", &senderA);  // not from the sender it observes
    EXPECT_EQ(group.size(), 2u);
  }
  center.PostNotification("N", &senderB);
  center.PostNotification("M", &senderB);
  EXPECT_EQ(fromA, 1);
  EXPECT_EQ(fromAny, 3);
  EXPECT_EQ(grouped, 3);  // nothing after the group went
}

TEST(NumberTest, ConvertsLikeThePlatform) {
  EXPECT_EQ(Number::WithDouble(2.9).intValue(), 2);
  EXPECT_EQ(Number::WithDouble(-2.9).integerValue(), -2);
  EXPECT_EQ(Number::WithDouble(1e300).intValue(), 2147483647);  // saturates, no undefined conversion
  EXPECT_TRUE(Number::WithDouble(0.5).boolValue());
  EXPECT_FALSE(Number::WithInt(0).boolValue());
  EXPECT_EQ(Number::WithUnsignedInt(3000000000u).unsignedIntegerValue(), 3000000000u);
  EXPECT_EQ(Number::WithBool(true).intValue(), 1);
  EXPECT_EQ(Number::WithInt(3), Number::WithDouble(3.0));
}

class CountingObserver : public oxplatform::KeyValueObserver {
 public:
  void ObserveValueForKeyPath(const std::string& keyPath, const void*, void* context) override {
    seen.push_back(keyPath);
    contexts.push_back(context);
  }
  std::vector<std::string> seen;
  std::vector<void*> contexts;
};

TEST(UserDefaultsTest, TypedAccessorsAndObservationOfAPlainStore) {
  oxplatform::UserDefaults defaults;
  CountingObserver observer;
  int context = 0;
  defaults.addObserver(&observer, "n", 0, &context);
  defaults.setInteger(5, "n");
  defaults.setObjectForKey(Object::Array{std::string("a"), Number::WithInt(1)}, "list");
  EXPECT_EQ(defaults.integerForKey("n"), 5);
  EXPECT_FALSE(defaults.stringForKey("n"));
  EXPECT_FALSE(defaults.stringArrayForKey("list"));
  EXPECT_EQ(defaults.arrayForKey("list")->size(), 2u);
  defaults.setUnsignedInteger(7, "u");
  EXPECT_EQ(defaults.unsignedIntegerForKey("u"), 7u);
  defaults.removeObjectForKey("n");
  EXPECT_TRUE(defaults.objectForKey("n").IsNil());
  defaults.removeObserver(&observer, "n", &context);
  defaults.setInteger(6, "n");
  EXPECT_THAT(observer.seen, ::testing::ElementsAre("n", "n"));
  EXPECT_EQ(observer.contexts[0], &context);
  EXPECT_EQ(defaults.ObservationCount("n"), 0u);
  EXPECT_TRUE(defaults.knownProperties().empty());
  EXPECT_TRUE(defaults.defaultObjectForKey("n").IsNil());
}

// An observer and what it uses in one object, deleted by whoever removes it.
struct Watcher : oxplatform::KeyValueObserver {
  std::function<void()> onCall;  // runs at the start of every call
  int calls = 0;
  void ObserveValueForKeyPath(const std::string&, const void*, void*) override { Called(); }
  void Called() {
    onCall();
    ++calls;
  }
};

// Both kinds of observation: the notification centre's blocks and key-value observing.
struct ObservationKind {
  const char* name;
  // Registers the watcher (through a block that calls it, or as the observer
  // itself); returns what removes it.
  std::function<std::function<void()>(Watcher*)> observe;
  std::function<void()> post;
};

std::vector<ObservationKind> ObservationKinds(NotificationCenter& center, oxplatform::UserDefaults& defaults) {
  return {
      {"notification centre",
       [&center](Watcher* watcher) -> std::function<void()> {
         const auto token = center.AddObserver("N", [watcher](const oxplatform::Notification&) { watcher->Called(); });
         return [&center, token] { center.RemoveObserver(token); };
       },
       [&center] { center.PostNotification("N"); }},
      {"key-value observing",
       [&defaults](Watcher* watcher) -> std::function<void()> {
         defaults.addObserver(watcher, "k", 0, nullptr);
         return [&defaults, watcher] { defaults.removeObserver(watcher, "k"); };
       },
       [&defaults] { defaults.setInteger(1, "k"); }},
  };
}

// One thread is inside an observer's call when another removes the observer
// and deletes it: the removal waits until the call has ended.
TEST(ObserverRemovalTest, WaitsForACallInFlightOnAnotherThread) {
  NotificationCenter center;
  oxplatform::UserDefaults defaults;
  for (const ObservationKind& kind : ObservationKinds(center, defaults)) {
    SCOPED_TRACE(kind.name);
    auto* watcher = new Watcher;
    std::promise<void> inside;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    watcher->onCall = [&inside, released] {
      inside.set_value();
      released.wait();
    };
    const std::function<void()> remove = kind.observe(watcher);
    std::thread poster(kind.post);
    inside.get_future().wait();

    std::promise<void> removal;
    std::future<void> removed = removal.get_future();
    std::thread remover([&] {
      remove();
      delete watcher;
      removal.set_value();
    });
    // A waiting removal cannot say that it waits: it is given a moment in
    // which it must not return, since the call is still running.
    const bool returnedDuringTheCall = removed.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready;
    release.set_value();
    poster.join();
    remover.join();
    EXPECT_FALSE(returnedDuringTheCall);
    kind.post();  // nobody left to call
  }
}

// An observer that removes itself from inside its own call is not waited for.
TEST(ObserverRemovalTest, FromInsideTheObserversOwnCallReturnsAtOnce) {
  NotificationCenter center;
  oxplatform::UserDefaults defaults;
  for (const ObservationKind& kind : ObservationKinds(center, defaults)) {
    SCOPED_TRACE(kind.name);
    Watcher watcher;
    std::function<void()> remove;
    watcher.onCall = [&remove] { remove(); };
    remove = kind.observe(&watcher);
    kind.post();
    kind.post();
    EXPECT_EQ(watcher.calls, 1);
  }
}

TEST(UserDefaultsTest, UrlArchivesRoundTripAndForeignDataIsNoUrl) {
  const auto url = oxplatform::URL::URLWithString("HTTPS://example.invalid/a?b");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_FALSE(url.isFileURL());
  EXPECT_EQ(oxplatform::UnarchiveURL(oxplatform::ArchivedDataWithURL(url)), url);
  EXPECT_FALSE(oxplatform::UnarchiveURL(oxplatform::Data{'x'}));
  EXPECT_EQ(oxplatform::URL::FileURLWithPath("/a b/c").path(), "/a b/c");
}

}  // namespace

}  // namespace oxtest::notification_center_test
