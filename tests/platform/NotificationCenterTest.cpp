#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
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
