#include "platform/Pasteboard.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace oxtest::pasteboard_test {

using oxplatform::Image;
using oxplatform::Pasteboard;
using oxplatform::PlatformString;

TEST(PasteboardTest, EverySetRaisesTheCountAndAnImageLeavesNoText) {
  Pasteboard pasteboard;
  EXPECT_EQ(pasteboard.changeCount(), 0);
  EXPECT_FALSE(pasteboard.string());
  pasteboard.setString(PlatformString::StringWithUtf8("a\nb"));
  EXPECT_EQ(pasteboard.changeCount(), 1);
  EXPECT_EQ(pasteboard.string()->ToUtf8(), "a\nb");
  pasteboard.setString(PlatformString::StringWithUtf8("a\nb"));  // the same text is a new set
  EXPECT_EQ(pasteboard.changeCount(), 2);
  pasteboard.setImage(Image::imageWithSize({2, 2}, "picture"));
  EXPECT_EQ(pasteboard.changeCount(), 3);
  EXPECT_FALSE(pasteboard.string());
  ASSERT_TRUE(pasteboard.image());
  pasteboard.setString(PlatformString::StringWithUtf8("x"));
  EXPECT_FALSE(pasteboard.image());
  pasteboard.setString(nullptr);
  EXPECT_EQ(pasteboard.changeCount(), 5);
  EXPECT_FALSE(pasteboard.string());
  EXPECT_EQ(&Pasteboard::generalPasteboard(), &Pasteboard::generalPasteboard());
}

TEST(PasteboardTest, SetsFromManyThreadsEachCountOnce) {
  Pasteboard pasteboard;
  constexpr int kThreads = 4;
  constexpr int kSets = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&pasteboard, t] {
      for (int i = 0; i < kSets; ++i) {
        pasteboard.setString(PlatformString::StringWithUtf8(std::to_string(t)));
        (void)pasteboard.string();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(pasteboard.changeCount(), kThreads * kSets);
  const std::set<std::string> written{"0", "1", "2", "3"};
  EXPECT_TRUE(written.count(pasteboard.string()->ToUtf8()));
}

// The writer's n-th text is "n", so a text read together with its count
// names that count.
TEST(PasteboardTest, TheTextAndItsCountAreReadTogether) {
  Pasteboard pasteboard;
  constexpr int kSets = 2000;
  std::thread writer([&pasteboard] {
    for (int i = 1; i <= kSets; ++i) pasteboard.setString(PlatformString::StringWithUtf8(std::to_string(i)));
  });
  int mismatches = 0;
  for (int seen = 0; seen < kSets;) {
    const Pasteboard::StringAndChangeCount now = pasteboard.stringAndChangeCount();
    if (now.string && now.string->ToUtf8() != std::to_string(now.changeCount)) ++mismatches;
    seen = static_cast<int>(now.changeCount);
  }
  writer.join();
  EXPECT_EQ(mismatches, 0);
}

}  // namespace oxtest::pasteboard_test
