#include "ui/support/KVOControllerHelper.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/UserDefaults.h"

namespace oxtest::kvo_controller_helper_test {

namespace {

using oxgui::KVOControllerHelper;

// An object with two observable integers, "a" and "b".
class Counter : public oxplatform::KeyValueObservable {
 public:
  int a = 0;
  int b = 0;
  void setA(int value) { Set(a, value, "a"); }
  void setB(int value) { Set(b, value, "b"); }

 private:
  void Set(int& field, int value, const char* key) {
    willChangeValueForKey(key);
    field = value;
    didChangeValueForKey(key);
  }
};

// An observing object: the helper is its member, and every block run is
// written down as "<key>=<value>".
struct Watcher {
  std::vector<std::string> seen;
  KVOControllerHelper kvo;
  void WatchA(const std::shared_ptr<Counter>& counter, const std::string& name = "a") {
    kvo.observe(counter, "a", [this, name](Counter& c) { seen.push_back(name + "=" + std::to_string(c.a)); });
  }
  void WatchB(const std::shared_ptr<Counter>& counter, const std::string& name = "b") {
    kvo.observe(counter, "b", [this, name](Counter& c) { seen.push_back(name + "=" + std::to_string(c.b)); });
  }
};

using Seen = std::vector<std::string>;

TEST(KVOControllerHelperTest, TheBlockRunsOnceAtOnceAndThenOnEveryChangeOrOnlyOnChangesWithoutTheInitialOption) {
  auto counter = std::make_shared<Counter>();
  counter->setA(7);
  Watcher watcher;
  watcher.WatchA(counter);
  EXPECT_EQ(watcher.seen, Seen{"a=7"});  // before observe returned
  counter->setA(8);
  counter->setA(8);  // every announced change, also to the same value
  counter->setB(1);  // another key path: nothing
  EXPECT_EQ(watcher.seen, (Seen{"a=7", "a=8", "a=8"}));

  Watcher later;
  later.kvo.observe(counter, "a", KVOControllerHelper::kOptionNew,
                    [&](Counter& c) { later.seen.push_back("a=" + std::to_string(c.a)); });
  EXPECT_TRUE(later.seen.empty());
  counter->setA(9);
  EXPECT_EQ(later.seen, Seen{"a=9"});
  // A null object observes nothing.
  later.kvo.observe(std::shared_ptr<Counter>(), "a", [&](Counter&) { later.seen.push_back("null"); });
  EXPECT_EQ(later.seen, Seen{"a=9"});
}

TEST(KVOControllerHelperTest, StoppingEndsWhatItNamesAndNothingElse) {
  auto first = std::make_shared<Counter>();
  auto second = std::make_shared<Counter>();
  Watcher watcher;
  watcher.WatchA(first, "1a");
  watcher.WatchB(first, "1b");
  watcher.WatchA(second, "2a");
  watcher.seen.clear();
  EXPECT_EQ(watcher.kvo.observationCount(), 3u);

  watcher.kvo.stopObserver(first.get(), "a");
  first->setA(1);
  first->setB(1);
  EXPECT_EQ(watcher.seen, Seen{"1b=1"});
  EXPECT_EQ(first->ObservationCount("a"), 0u);

  watcher.kvo.stopObserve(first.get());
  first->setB(2);
  second->setA(2);  // observations of other objects go on
  EXPECT_EQ(watcher.seen, (Seen{"1b=1", "2a=2"}));
  EXPECT_EQ(first->ObservationCount("b"), 0u);

  watcher.kvo.removeObserver();
  second->setA(3);
  EXPECT_EQ(watcher.seen, (Seen{"1b=1", "2a=2"}));
  EXPECT_EQ(second->ObservationCount("a"), 0u);
  EXPECT_EQ(watcher.kvo.observationCount(), 0u);
}

TEST(KVOControllerHelperTest, ReleasingTheObservingObjectEndsItsObservations) {
  auto counter = std::make_shared<Counter>();
  int runs = 0;
  {
    KVOControllerHelper kvo;
    kvo.observe(counter, "a", [&](Counter&) { ++runs; });
    kvo.observe(counter, "b", [&](Counter&) { ++runs; });
    EXPECT_EQ(counter->ObservationCount("a"), 1u);
  }
  EXPECT_EQ(counter->ObservationCount("a"), 0u);
  EXPECT_EQ(counter->ObservationCount("b"), 0u);
  counter->setA(1);
  EXPECT_EQ(runs, 2);  // the two initial runs only
}

// The observed object may go first: the helper never kept it alive, runs no
// block for it afterwards, and never touches it again (AddressSanitizer
// reports the use of a freed object otherwise).
TEST(KVOControllerHelperTest, AnObservedObjectThatGoesFirstEndsItsObservations) {
  auto watcher = std::make_unique<Watcher>();
  std::weak_ptr<Counter> gone;
  {
    auto counter = std::make_shared<Counter>();
    gone = counter;
    watcher->WatchA(counter);
    watcher->WatchB(counter);
  }
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(watcher->kvo.observationCount(), 0u);
  // Objects made afterwards (maybe where the old one lay) are not observed.
  std::vector<std::shared_ptr<Counter>> others;
  for (int i = 0; i < 8; ++i) {
    others.push_back(std::make_shared<Counter>());
    others.back()->setA(5);
  }
  EXPECT_EQ(watcher->seen, (Seen{"a=0", "b=0"}));
  // Stopping and releasing afterwards touch nothing that has gone.
  watcher->kvo.stopObserve(others.front().get());
  watcher->kvo.stopObserver(others.front().get(), "a");
  watcher.reset();
  for (const auto& other : others) EXPECT_EQ(other->ObservationCount("a"), 0u);
}

TEST(KVOControllerHelperTest, ABlockMayEndItsOwnObservationOrReleaseItsOwner) {
  auto counter = std::make_shared<Counter>();
  // Stops itself on the first change: later changes run nothing.
  Watcher self;
  int runs = 0;
  self.kvo.observe(counter, "a", KVOControllerHelper::kOptionNew, [&](Counter& c) {
    ++runs;
    self.kvo.stopObserve(&c);
  });
  // Releases its owner on its first change: the next observation of the
  // same change, the owner's too, never runs.
  auto owner = std::make_unique<Watcher>();
  int ownerRuns = 0;
  owner->kvo.observe(counter, "a", KVOControllerHelper::kOptionNew, [&](Counter&) {
    ++ownerRuns;
    owner.reset();
  });
  owner->kvo.observe(counter, "a", KVOControllerHelper::kOptionNew, [&](Counter&) { ++ownerRuns; });
  counter->setA(1);
  counter->setA(2);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ownerRuns, 1);
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(counter->ObservationCount("a"), 0u);
}

// A holder of a counter, observable by the key "counter".
class Holder : public oxplatform::KeyValueObservable {
 public:
  std::shared_ptr<Counter> counter;
  void setCounter(std::shared_ptr<Counter> next) {
    willChangeValueForKey("counter");
    counter = std::move(next);
    didChangeValueForKey("counter");
  }
};

TEST(KVOControllerHelperTest, ABindingFollowsTheDottedKeyPathAndReplacesTheEarlierOneOfItsTarget) {
  const auto holder = std::make_shared<Holder>();
  const auto first = std::make_shared<Counter>();
  first->setA(1);
  holder->setCounter(first);
  Seen applied;
  KVOControllerHelper kvo;
  const auto bind = [&](const char* tag) {
    kvo.bindKeyPath<Holder, Counter, int>(
        holder, "counter", [](Holder& h) { return h.counter; }, "a", [](Counter& c) { return c.a; }, "label.text",
        [&applied, tag](const int* value) {
          applied.push_back(std::string(tag) + (value ? std::to_string(*value) : std::string("none")));
        });
  };
  bind("x");
  EXPECT_EQ(applied, Seen{"x1"});
  first->setA(2);
  EXPECT_EQ(applied, (Seen{"x1", "x2"}));

  // Bound again onto the same target: only the new binding applies.
  bind("y");
  first->setA(3);
  EXPECT_EQ(applied, (Seen{"x1", "x2", "y2", "y3"}));
  EXPECT_EQ(first->ObservationCount("a"), 1u);
  EXPECT_EQ(holder->ObservationCount("counter"), 1u);

  // A new inner object: followed, and the old one no longer.
  const auto second = std::make_shared<Counter>();
  second->setA(10);
  holder->setCounter(second);
  first->setA(4);
  second->setA(11);
  holder->setCounter(nullptr);
  EXPECT_EQ(applied, (Seen{"x1", "x2", "y2", "y3", "y10", "y11", "ynone"}));
  EXPECT_EQ(first->ObservationCount("a"), 0u);
  EXPECT_EQ(second->ObservationCount("a"), 0u);

  kvo.unbind("label.text");
  holder->setCounter(first);
  EXPECT_EQ(applied.size(), 7u);
  EXPECT_EQ(holder->ObservationCount("counter"), 0u);
}

}  // namespace
}  // namespace oxtest::kvo_controller_helper_test
