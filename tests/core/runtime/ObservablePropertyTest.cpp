/*
 * Checks that a property calls its connected slots with the old and the new value on each Set,
 * that a slot can ask to be called at once when it connects, and that a read-only view sees the
 * same changes. The last test sets the property again from within a slot.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/runtime/ObservableProperty.h"

namespace oxtest::observable_property_test {

namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(ObservableProperty, SetFiresOldAndNewEvenWhenEqual) {
  oxhelper::ObservableProperty<int> property(3);
  std::vector<std::pair<int, int>> seen;
  property.Connect([&](const int& o, const int& n) { seen.emplace_back(o, n); });
  property.Set(3);
  property.Set(5);
  // Setting 3 over 3 is reported too: the property does not compare the values before it notifies.
  EXPECT_THAT(seen, ElementsAre(Pair(3, 3), Pair(3, 5)));
  EXPECT_EQ(property.Get(), 5);
}

TEST(ObservableProperty, TriggeredConnectCallsOnlyTheNewSlot) {
  oxhelper::ObservableProperty<std::wstring> property(L"a");
  std::vector<std::string> calls;
  property.Connect([&](const std::wstring&, const std::wstring&) { calls.push_back("first"); });
  property.Connect([&](const std::wstring&, const std::wstring&) { calls.push_back("second"); });
  std::vector<std::pair<std::wstring, std::wstring>> third;
  auto connection = property.Connect(
      [&](const std::wstring& o, const std::wstring& n) { third.emplace_back(o, n); }, oxhelper::ConnectAndTrigger);
  EXPECT_TRUE(calls.empty());
  // There is no earlier value when a slot is triggered on connecting, so it gets the current one
  // as both old and new.
  EXPECT_THAT(third, ElementsAre(Pair(L"a", L"a")));

  std::wstring moved = L"b";
  property.Set(std::move(moved));
  EXPECT_THAT(calls, ElementsAre("first", "second"));
  EXPECT_THAT(third, ElementsAre(Pair(L"a", L"a"), Pair(L"a", L"b")));

  connection.disconnect();
  property.Set(std::wstring(L"c"));
  // The size is still 2 because the disconnected slot did not see the change to "c".
  EXPECT_EQ(third.size(), 2u);
}

TEST(ObservableProperty, ReadOnlyViewSeesChanges) {
  oxhelper::ObservableProperty<bool> property(false);
  const oxhelper::ReadOnlyObservableProperty<bool>& view = property;
  bool last = false;
  view.Connect([&](const bool&, const bool& n) { last = n; });
  property.Set(true);
  EXPECT_TRUE(view.Get());
  EXPECT_TRUE(last);
}

TEST(ObservableProperty, SlotThatSetsAgainDoesNotChangeWhatLaterSlotsSee) {
  oxhelper::ObservableProperty<int> property(0);
  property.Connect([&](const int&, const int& n) {
    // The condition ends the recursion: the nested call arrives with 2 and sets nothing more.
    if (n == 1) property.Set(2);
  });
  std::vector<std::pair<int, int>> seen;
  property.Connect([&](const int& o, const int& n) { seen.emplace_back(o, n); });
  property.Set(1);
  // Set(1) calls the first slot, whose Set(2) runs to its end first and reports 1 to 2. Only then
  // does the outer round reach the second slot, still with its own pair 0 and 1, although the
  // property already holds 2.
  EXPECT_THAT(seen, ElementsAre(Pair(1, 2), Pair(0, 1)));
  EXPECT_EQ(property.Get(), 2);
}

}  // namespace

}  // namespace oxtest::observable_property_test
