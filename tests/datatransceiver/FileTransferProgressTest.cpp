/*
 * Tests a progress object that keeps one current index over the files of several groups, holds
 * byte counts and a state per item, and raises a signal on changes. The fixture builds two groups
 * and a slot that counts signals; the tests then move the index or change files and groups
 * directly, and compare totals and signal counts with worked-out values. Table-driven tests cover
 * file counts and the bytes credited to passed items, and the last test adds files on a second
 * thread while the factory runs. Bytes count for a file only once the index has been moved to it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "datatransceiver/FileTransferProgress.h"
#include "datatransceiver/TransferProgress.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroup.h"
#include "datatransceiver/files/FileGroups.h"
#include "tests/datatransceiver/files/SizedFile.h"

namespace oxtest::datatransceiver {
namespace {

using oxdatatransceiver::DataSize;
using oxdatatransceiver::File;
using oxdatatransceiver::FileGroup;
using oxdatatransceiver::FileGroups;
using oxdatatransceiver::FileTransferProgress;
using oxdatatransceiver::TransferDirection;
using oxdatatransceiver::TransferProgress;
namespace names = oxdatatransceiver::FileAttributeNames;

// Item indices run through the groups in the order they were added: 0 and 1 are in the first
// group, 2 to 4 in the second. The tests change the same File objects through files[i], and the
// change has to show in item i.
class FileTransferProgressTest : public testing::Test {
 protected:
  // Two groups of 2 and 3 Files of 100 bytes; the first is present up to 40.
  FileTransferProgressTest() {
    for (int i = 0; i < 5; ++i) files.push_back(SizedFile("f" + std::to_string(i), 100));
    // Set before a progress exists, so item 0 starts out partly transferred, with 100 - 40 = 60
    // bytes remaining.
    files[0]->SetTransferredSize(40);
    first = std::make_shared<FileGroup>("/base/one", std::vector<std::shared_ptr<File>>{files[0], files[1]});
    second = std::make_shared<FileGroup>("/base/two", std::vector<std::shared_ptr<File>>{files[2], files[3], files[4]});
    groups->AddFileGroup(first);
    groups->AddFileGroup(second);
  }

  // The slot holds a plain pointer to the fixture, so the progress must not outlive the test. The
  // factory itself raises the signal once, which is why the counts in the tests start at 1.
  std::shared_ptr<FileTransferProgress> Make() {
    return FileTransferProgress::Factory(7, groups, TransferDirection::Receiving,
                                         [this](const std::shared_ptr<FileTransferProgress>& progress) {
                                           // The first signal comes while the factory is still
                                           // running and the caller has no pointer yet, so the
                                           // object has to arrive as the argument.
                                           EXPECT_NE(progress, nullptr);
                                           ++signals;
                                         });
  }
  std::vector<std::int32_t> States(const FileTransferProgress& progress) const {
    std::vector<std::int32_t> states;
    for (std::size_t i = 0; i < progress.GetItemCount(); ++i) states.push_back(progress.GetItem(i)->GetState());
    return states;
  }

  std::vector<std::shared_ptr<File>> files;
  std::shared_ptr<FileGroup> first;
  std::shared_ptr<FileGroup> second;
  // Initialised before the constructor body runs, which already adds the two groups to it.
  std::shared_ptr<FileGroups> groups = std::make_shared<FileGroups>();
  std::atomic<int> signals{0};
};

TEST_F(FileTransferProgressTest, TheCurrentFileMovesForwardOverAllGroups) {
  const auto progress = Make();
  EXPECT_EQ(signals, 1);
  EXPECT_EQ(progress->GetDirection(), TransferDirection::Receiving);
  EXPECT_EQ(progress->GetTransferId(), 7u);
  EXPECT_EQ(States(*progress), (std::vector<std::int32_t>{2, 0, 0, 0, 0}));
  EXPECT_EQ(progress->GetItem(0)->GetRemaining(), 60u);

  // Before the first file nothing counts.
  progress->AddTransferredBytes(10);
  EXPECT_EQ(progress->GetCurrentFileIndex(), -1);
  EXPECT_EQ(progress->GetCurrentFileAddedBytes(), 0u);
  EXPECT_EQ(progress->GetItem(0)->GetAddedBytes(), 0u);
  EXPECT_EQ(progress->GetCurrentFile(), nullptr);
  EXPECT_EQ(progress->GetCurrentFilePath(), "");

  // The move from -1 to 1 passes item 0, which is credited with its 60 missing bytes although none
  // were counted for it. Neither the move nor the 10 bytes raise the signal.
  progress->SetCurrentFileIndex(1);
  progress->AddTransferredBytes(10);
  EXPECT_EQ(signals, 1);
  EXPECT_EQ(progress->GetItem(0)->GetAddedBytes(), 60u);  // passed: its remainder counts
  EXPECT_EQ(progress->GetCurrentFileAddedBytes(), 10u);
  EXPECT_EQ(progress->GetCurrentFile(), files[1]);
  EXPECT_EQ(progress->GetCurrentFilePath(), "/base/one/f1");

  // Completion raises the signal and leaves nothing remaining, even though only 10 of the 100
  // bytes were counted.
  progress->SetCurrentFileComplete();
  EXPECT_EQ(signals, 2);
  EXPECT_EQ(progress->GetItem(1)->GetState(), TransferProgress::kStateComplete);
  EXPECT_EQ(progress->GetCurrentFileRemaining(), 0u);
  // The File changes again: partly transferred once more.
  files[1]->SetTransferredSize(50);
  EXPECT_EQ(signals, 3);
  EXPECT_EQ(progress->GetItem(1)->GetState(), TransferProgress::kStatePartial);
  EXPECT_EQ(progress->GetCurrentFileRemaining(), 50u);

  // The first group takes indices 0 and 1, so 3 - 2 = 1 picks the second file of the second group.
  // The path joins that group's base path and the file name.
  progress->SetCurrentFileIndex(3);
  EXPECT_EQ(progress->GetCurrentFilePath(), "/base/two/f3");

  // Past the end: the current index stops at the item count.
  progress->SetCurrentFileIndex(9);
  EXPECT_EQ(progress->GetCurrentFileIndex(), 5);
  // Item 1 last reported 50 of 100 bytes, so passing it credits 50 and not its full size; item 0
  // still holds 60.
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(progress->GetItem(i)->GetAddedBytes(), progress->GetItem(i)->GetRemaining());
  EXPECT_EQ(progress->GetCurrentFileSize(), 0u);
  EXPECT_EQ(progress->GetCurrentFile(), nullptr);
  // With no current file, completing changes no item, yet the signal is still raised: the count
  // goes from 3 to 4.
  const auto before = States(*progress);
  progress->SetCurrentFileComplete();
  EXPECT_EQ(States(*progress), before);
  EXPECT_EQ(signals, 4);
}

TEST_F(FileTransferProgressTest, GroupsThatChangeRaiseTheSignal) {
  auto progress = Make();
  EXPECT_FALSE(progress->AreAllGroupsComplete());
  // A file that joins after the progress was made becomes a new item behind the five present, at
  // index 5.
  second->AddFile(SizedFile("late", 33));
  EXPECT_EQ(signals, 2);
  ASSERT_EQ(progress->GetItemCount(), 6u);
  EXPECT_EQ(progress->GetItem(5)->GetSize(), 33u);
  // The complete flag and the announced totals raise one signal each, from 2 to 4. The second
  // group is still open, so the whole is not complete.
  first->SetComplete(true);
  second->SetAnnouncedTotals(6, 533);
  EXPECT_EQ(signals, 4);
  EXPECT_FALSE(progress->AreAllGroupsComplete());
  second->SetComplete(true);
  EXPECT_TRUE(progress->AreAllGroupsComplete());
  // Without groups none is left incomplete, so the answer is true.
  EXPECT_TRUE(FileTransferProgress::Factory(1, std::make_shared<FileGroups>(), TransferDirection::Sending, {})
                  ->AreAllGroupsComplete());

  // Gone: nothing reaches it any more.
  const std::weak_ptr<FileTransferProgress> weak = progress;
  const int seen = signals;
  progress.reset();
  // The test's pointer was the only owner: neither the groups nor the files may keep the progress
  // alive. The changes below go to objects it was listening to and must leave the count as it is.
  EXPECT_TRUE(weak.expired());
  first->AddFile(SizedFile("later", 1));
  files[2]->SetTransferredSize(5);
  second->SetComplete(false);
  EXPECT_EQ(signals, seen);
}

TEST_F(FileTransferProgressTest, CountsAndRemainingBytesWithAndWithoutAnnouncedTotals) {
  // A directory and a link are Files of the group but no regular files.
  second->AddFile(SizedFile("dir", 0, names::kDirectory));
  second->AddFile(SizedFile("link", 0, names::kPosixSymLink));
  const auto progress = Make();
  EXPECT_EQ(progress->GetItemCount(), 7u);
  EXPECT_EQ(progress->GetFileCount(), 5u);
  // Without announced totals: what the files not complete leave.
  EXPECT_EQ(progress->GetRemainingBytes(), 60u + 4 * 100u);
  // Passing file 0 does not complete it, so its 60 bytes stay in the total. Only file 1 drops out:
  // 460 - 100 = 360.
  progress->SetCurrentFileIndex(1);
  progress->SetCurrentFileComplete();
  EXPECT_EQ(progress->GetRemainingBytes(), 60u + 3 * 100u);
  // A File that reports more than its size has nothing left, not 2^64 - 20.
  files[2]->SetTransferredSize(120);
  EXPECT_EQ(progress->GetItem(2)->GetRemaining(), 0u);
  EXPECT_EQ(progress->GetRemainingBytes(), 60u + 2 * 100u);

  // Announced: the totals less the complete files.
  progress->SetCurrentFileIndex(0);
  progress->SetCurrentFileComplete();
  // The announcements add up to 3 + 1 = 4 files and 600 + 400 = 1000 bytes. Files 0 and 1 are
  // complete and take off 100 each, which leaves 800. File 2 reports 120 of 100 bytes but was
  // never completed, so it takes off nothing here.
  first->SetAnnouncedTotals(3, 600);
  second->SetAnnouncedTotals(1, 400);
  EXPECT_EQ(progress->GetFileCount(), 4u);
  EXPECT_EQ(progress->GetRemainingBytes(), 800u);
  // File 4 is the third complete file, so 1000 - 300 = 700 remain; files 2 and 3 were only passed.
  progress->SetCurrentFileIndex(4);
  progress->SetCurrentFileComplete();
  EXPECT_EQ(progress->GetRemainingBytes(), 700u);
  // Announced less than has completed: nothing remains (never a wrap).
  first->SetAnnouncedTotals(1, 100);
  // The totals are now 100 + 0 bytes against 300 completed; a plain unsigned subtraction would
  // give a huge number.
  second->SetAnnouncedTotals(0, 0);
  EXPECT_EQ(progress->GetRemainingBytes(), 0u);
  // A count below 1 announces nothing.
  first->SetAnnouncedTotals(-3, 100);
  // The announced counts add up to -3 + 0, so the five regular files present are counted again.
  EXPECT_EQ(progress->GetFileCount(), 5u);
}

TEST(FileTransferProgressCountTest, TheFileCountOverGroupsWithAndWithoutAnnouncedTotals) {
  struct Group {
    // One File per character: r regular, d directory, l link, k kernel
    // entry, p pipe (regular).
    const char* entries;
    // With 0 the test makes no announcement for this group; other values, negative ones too, are
    // passed on.
    std::int32_t announcedCount;
  };
  struct Case {
    const char* what;
    std::vector<Group> groups;
    std::size_t count;
  };
  // The sum over the groups decides, not the single group. Counts of 10 and 0 give 10, and the
  // regular file in the second group is not added on top. Counts of -3 and 2 give -1, so the 2 + 1
  // regular files present are counted.
  const Case cases[] = {
      {"no groups", {}, 0},
      {"one group of regular files", {{"rrr", 0}}, 3},
      {"directories, links and kernel entries are no files", {{"rdlkr", 0}}, 2},
      {"pipes are", {{"pdp", 0}}, 2},
      {"several groups", {{"rd", 0}, {"", 0}, {"lrrk", 0}, {"dd", 0}}, 3},
      {"announced counts win over the Files present", {{"rrr", 10}, {"rd", 0}}, 10},
      {"announced counts add up over groups", {{"r", 4}, {"rrrr", 5}}, 9},
      {"a count below 1 announces nothing", {{"rr", -3}, {"rdr", 0}}, 4},
      {"a sum below 1 announces nothing", {{"rr", -3}, {"r", 2}}, 3},
  };
  for (const Case& c : cases) {
    auto groups = std::make_shared<FileGroups>();
    std::vector<std::shared_ptr<FileGroup>> made;
    for (std::size_t g = 0; g < c.groups.size(); ++g) {
      made.push_back(std::make_shared<FileGroup>("/base" + std::to_string(made.size())));
      groups->AddFileGroup(made.back());
    }
    // Half of the Files are present when the progress is made, the rest
    // join afterwards, as a walk adds them.
    const auto add = [&](bool early) {
      for (std::size_t g = 0; g < c.groups.size(); ++g) {
        const std::string entries = c.groups[g].entries;
        // The split rounds down: of three entries, index 0 joins early and 1 and 2 join late. A
        // single entry joins late, and an empty string adds nothing in either pass.
        for (std::size_t i = early ? 0 : entries.size() / 2; i < (early ? entries.size() / 2 : entries.size()); ++i) {
          // An r ends up with no attribute. A pipe has one and still counts as a file, so the
          // presence of an attribute cannot decide the count.
          const wchar_t* attribute = entries[i] == 'd'   ? names::kDirectory
                                     : entries[i] == 'l' ? names::kPosixSymLink
                                     : entries[i] == 'k' ? names::kPosixKernel
                                     : entries[i] == 'p' ? names::kPosixPipe
                                                         : nullptr;
          made[g]->AddFile(SizedFile("e" + std::to_string(i), i, attribute));
        }
      }
    };
    add(true);
    const auto progress = FileTransferProgress::Factory(1, groups, TransferDirection::Sending, {});
    add(false);
    // Announcements come last and have to replace the count of files already there. The byte total
    // of 1 plays no part in the file count.
    for (std::size_t g = 0; g < c.groups.size(); ++g)
      if (c.groups[g].announcedCount != 0) made[g]->SetAnnouncedTotals(c.groups[g].announcedCount, 1);
    EXPECT_EQ(progress->GetFileCount(), c.count) << c.what;
  }
}

// After each move of the current index every item before it holds what
// remained of it at that move (also when the index moved back before, or
// the File's transferred size changed after the item was passed), and the
// items from the index on are as they were: whatever the order of moves.
TEST(FileTransferProgressMarkTest, EveryItemBeforeTheIndexHoldsWhatRemainedOfItAtTheLastMove) {
  // One item's values at one moment. The defaulted comparison covers all three, so a single check
  // shows that an item was left alone.
  struct Seen {
    DataSize added;
    DataSize remaining;
    std::int32_t state;
    bool operator==(const Seen&) const = default;
  };
  const auto seen = [](const FileTransferProgress& progress) {
    std::vector<Seen> items;
    for (std::size_t i = 0; i < progress.GetItemCount(); ++i) {
      const auto item = progress.GetItem(i);
      items.push_back({item->GetAddedBytes(), item->GetRemaining(), item->GetState()});
    }
    return items;
  };
  // Moves (index), File changes (~file: transferred size set to 30), bytes
  // counted for the current file (+), the current file complete (c), a File
  // added (a).
  struct Case {
    const char* what;
    std::vector<std::string> steps;
  };
  // In the fourth case the move to 3 credits item 1 with 110 - 40 = 70 bytes; ~1 then sets its
  // transferred size to 30, so the move to 4 must credit 80. An index beyond the end, such as 9
  // with seven items, stops at the item count.
  const Case cases[] = {
      {"forward, one by one", {"0", "+", "c", "1", "+", "2", "c", "3", "4", "5", "6"}},
      {"forward in jumps", {"2", "+", "5", "c", "6"}},
      {"back and forward again", {"4", "+", "c", "1", "+", "c", "3", "+", "5", "0", "6"}},
      {"a passed File changes", {"3", "~1", "+", "4", "~0", "~2", "~2", "2", "~1", "5"}},
      {"a passed File changes, then the index moves back before it", {"4", "~2", "1", "~3", "3", "4", "6"}},
      {"a File changes before it is passed", {"~5", "2", "~4", "6", "~4", "5", "6"}},
      {"Files added while moving", {"3", "a", "~6", "9", "a", "c", "7", "~7", "8", "9"}},
      {"the same index twice", {"3", "~0", "3", "~0", "~1", "3", "+", "3"}},
  };
  for (const Case& c : cases) {
    std::vector<std::shared_ptr<File>> files;
    // Sizes from 100 to 150 differ by item, so a value credited to the wrong item shows.
    for (int i = 0; i < 6; ++i) files.push_back(SizedFile("f" + std::to_string(i), 100 + 10 * i));
    files[1]->SetTransferredSize(40);
    auto group = std::make_shared<FileGroup>("/base", files);
    const auto progress = FileTransferProgress::Factory(1, std::make_shared<FileGroups>(group),
                                                        TransferDirection::Receiving, {});
    for (std::size_t step = 0; step < c.steps.size(); ++step) {
      const std::string& s = c.steps[step];
      const std::string where = std::string(c.what) + ", step " + std::to_string(step) + " (" + s + ")";
      if (s == "+") {
        progress->AddTransferredBytes(7);
      } else if (s == "c") {
        progress->SetCurrentFileComplete();
      } else if (s == "a") {
        files.push_back(SizedFile("late" + std::to_string(files.size()), 55));
        group->AddFile(files.back());
      } else if (s[0] == '~') {
        files[std::stoul(s.substr(1))]->SetTransferredSize(30);
      } else {
        // Taken right before the move, so the comparison shows the effect of the move alone and
        // not of earlier steps.
        const std::vector<Seen> before = seen(*progress);
        const auto index = static_cast<std::uint32_t>(std::stoul(s));
        progress->SetCurrentFileIndex(index);
        const std::vector<Seen> after = seen(*progress);
        ASSERT_EQ(after.size(), before.size()) << where;
        const std::size_t current = std::min<std::size_t>(index, after.size());
        EXPECT_EQ(progress->GetCurrentFileIndex(), static_cast<std::int32_t>(current)) << where;
        for (std::size_t i = 0; i < after.size(); ++i) {
          if (i < current) {
            // The credit is set afresh at each move, also for items passed before, while remaining
            // and state must stay untouched.
            EXPECT_EQ(after[i].added, after[i].remaining) << where << ", item " << i;
            EXPECT_EQ(after[i].remaining, before[i].remaining) << where << ", item " << i;
            EXPECT_EQ(after[i].state, before[i].state) << where << ", item " << i;
          } else {
            // After a move back, items from the index on keep the credit they got when they were
            // passed.
            EXPECT_EQ(after[i], before[i]) << where << ", item " << i;
          }
        }
      }
    }
  }
}

TEST_F(FileTransferProgressTest, TheReplayMeetsFilesAddedMeanwhileOnceEachInOrder) {
  const auto group = std::make_shared<FileGroup>("/walk");
  // Size equals position in the group, so the last loop can tell order, gaps and repeats from the
  // sizes alone.
  for (std::uint64_t i = 0; i < 200; ++i) group->AddFile(SizedFile("pre" + std::to_string(i), i));
  const auto only = std::make_shared<FileGroups>(group);
  std::atomic<bool> go{false};
  // Waits for go, so that adding starts at about the time the factory does. How the threads
  // interleave is left open; the result must be the same either way.
  std::thread walker([&] {
    while (!go.load()) std::this_thread::yield();
    for (std::uint64_t i = 200; i < 2000; ++i) group->AddFile(SizedFile("walk" + std::to_string(i), i));
  });
  // A slot that asks the groups, as a view does: during the replay the
  // group's mutex is held, so no signal may reach it then.
  const std::thread::id factoryThread = std::this_thread::get_id();
  std::atomic<int> onFactoryThread{0};
  go = true;
  const auto progress = FileTransferProgress::Factory(3, only, TransferDirection::Sending,
                                                      [&](const std::shared_ptr<FileTransferProgress>& changed) {
                                                        EXPECT_LE(changed->GetFileCount(), 2000u);
                                                        if (std::this_thread::get_id() == factoryThread)
                                                          ++onFactoryThread;
                                                      });
  // Joined before the checks: the final count needs the walk to be over, and leaving the test
  // early with a joinable thread would terminate the program.
  walker.join();
  // This one is the factory's own signal; files met during the replay raise none on this thread.
  EXPECT_EQ(onFactoryThread, 1);
  ASSERT_EQ(progress->GetItemCount(), 2000u);
  // A file taken in both by the replay and as a late arrival would push the count past 2000 or
  // shift the sizes behind it.
  for (std::size_t i = 0; i < 2000; ++i) ASSERT_EQ(progress->GetItem(i)->GetSize(), i) << i;
}

}  // namespace
}  // namespace oxtest::datatransceiver
