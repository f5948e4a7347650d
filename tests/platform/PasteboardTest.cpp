/*
 * Checks a pasteboard that holds either a text or an image, and a count that rises by one with
 * every set. Two tests run setters on other threads, to show that no set is lost and that a text
 * and its count can be read as one. The last ties a pasteboard to a file, where a change made from
 * outside is noticed by the next read.
 */
#include "platform/Pasteboard.h"

#include <gtest/gtest.h>

#include "platform/AppHome.h"
#include "tests/support/FileBytes.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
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
  // A null text also counts as a set: the fifth, after two equal texts, an image and "x".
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
  // 4 threads with 500 sets each make 2000; a raise lost between two threads would leave the count
  // lower.
  EXPECT_EQ(pasteboard.changeCount(), kThreads * kSets);
  // Which thread sets last is open, so any of the four texts will do.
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
  // Runs until the writer's last count, 2000, is seen. Before the first set there is no text and
  // nothing is compared; a text "41" read with count 42 would be a mismatch.
  for (int seen = 0; seen < kSets;) {
    const Pasteboard::StringAndChangeCount now = pasteboard.stringAndChangeCount();
    if (now.string && now.string->ToUtf8() != std::to_string(now.changeCount)) ++mismatches;
    seen = static_cast<int>(now.changeCount);
  }
  writer.join();
  EXPECT_EQ(mismatches, 0);
}

TEST(PasteboardTest, AMirrorFileShowsEverySetAndAnOutsideChangeCountsAsOne) {
  const std::filesystem::path file = oxplatform::AppHome::Library() / "Pasteboard.txt";
  Pasteboard pasteboard;
  pasteboard.setString(PlatformString::StringWithUtf8("before"));
  // Mirroring starts with the text already held: the file has it without another set.
  pasteboard.MirrorToFile(file);
  EXPECT_EQ(FileBytes(file), "before");
  pasteboard.setString(PlatformString::StringWithUtf8("a\nb \xC3\xA9"));
  EXPECT_EQ(FileBytes(file), "a\nb \xC3\xA9");
  const std::int64_t count = pasteboard.changeCount();
  // Reading changes nothing while the file is as written.
  EXPECT_EQ(pasteboard.string()->ToUtf8(), "a\nb \xC3\xA9");
  EXPECT_EQ(pasteboard.changeCount(), count);

  // A person edits the file: the next read sees a set with a new count.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "typed";
  // Moves the file's time forward, so that the edit differs from the pasteboard's own write even
  // where file times are coarse.
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(1));
  const Pasteboard::StringAndChangeCount now = pasteboard.stringAndChangeCount();
  ASSERT_TRUE(now.string);
  EXPECT_EQ(now.string->ToUtf8(), "typed");
  EXPECT_EQ(now.changeCount, count + 1);
  // The read above has already taken the edit in, so a further read does not count it again.
  EXPECT_EQ(pasteboard.changeCount(), count + 1);

  // An image leaves the file empty; a file too big is left alone.
  pasteboard.setImage(Image::imageWithSize({4, 4}, "picture"));
  EXPECT_EQ(FileBytes(file), "");
  std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(Pasteboard::kMaxMirroredBytes + 1, 'x');
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(2));
  // This call is itself a read that meets the oversized file. The count stays at the edit plus the
  // image, count + 2, and no text appears.
  const std::int64_t imageCount = pasteboard.changeCount();
  EXPECT_EQ(imageCount, count + 2);
  EXPECT_FALSE(pasteboard.string());

  pasteboard.MirrorToFile({});
}

}  // namespace oxtest::pasteboard_test
