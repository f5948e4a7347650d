#include "platform/Pasteboard.h"

#include <gtest/gtest.h>

#include <set>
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

}  // namespace oxtest::pasteboard_test
