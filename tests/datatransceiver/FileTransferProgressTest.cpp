#include <gtest/gtest.h>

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

using oxdatatransceiver::File;
using oxdatatransceiver::FileGroup;
using oxdatatransceiver::FileGroups;
using oxdatatransceiver::FileTransferProgress;
using oxdatatransceiver::TransferDirection;
using oxdatatransceiver::TransferProgress;
namespace names = oxdatatransceiver::FileAttributeNames;

class FileTransferProgressTest : public testing::Test {
 protected:
  // Two groups of 2 and 3 Files of 100 bytes; the first is present up to 40.
  FileTransferProgressTest() {
    for (int i = 0; i < 5; ++i) files.push_back(SizedFile("f" + std::to_string(i), 100));
    files[0]->SetTransferredSize(40);
    first = std::make_shared<FileGroup>("/base/one", std::vector<std::shared_ptr<File>>{files[0], files[1]});
    second = std::make_shared<FileGroup>("/base/two", std::vector<std::shared_ptr<File>>{files[2], files[3], files[4]});
    groups->AddFileGroup(first);
    groups->AddFileGroup(second);
  }

  std::shared_ptr<FileTransferProgress> Make() {
    return FileTransferProgress::Factory(7, groups, TransferDirection::Receiving,
                                         [this](const std::shared_ptr<FileTransferProgress>& progress) {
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

  progress->SetCurrentFileIndex(1);
  progress->AddTransferredBytes(10);
  EXPECT_EQ(signals, 1);
  EXPECT_EQ(progress->GetItem(0)->GetAddedBytes(), 60u);  // passed: its remainder counts
  EXPECT_EQ(progress->GetCurrentFileAddedBytes(), 10u);
  EXPECT_EQ(progress->GetCurrentFile(), files[1]);
  EXPECT_EQ(progress->GetCurrentFilePath(), "/base/one/f1");

  progress->SetCurrentFileComplete();
  EXPECT_EQ(signals, 2);
  EXPECT_EQ(progress->GetItem(1)->GetState(), TransferProgress::kStateComplete);
  EXPECT_EQ(progress->GetCurrentFileRemaining(), 0u);
  // The File changes again: partly transferred once more.
  files[1]->SetTransferredSize(50);
  EXPECT_EQ(signals, 3);
  EXPECT_EQ(progress->GetItem(1)->GetState(), TransferProgress::kStatePartial);
  EXPECT_EQ(progress->GetCurrentFileRemaining(), 50u);

  progress->SetCurrentFileIndex(3);
  EXPECT_EQ(progress->GetCurrentFilePath(), "/base/two/f3");

  // Past the end: the current index stops at the item count.
  progress->SetCurrentFileIndex(9);
  EXPECT_EQ(progress->GetCurrentFileIndex(), 5);
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(progress->GetItem(i)->GetAddedBytes(), progress->GetItem(i)->GetRemaining());
  EXPECT_EQ(progress->GetCurrentFileSize(), 0u);
  EXPECT_EQ(progress->GetCurrentFile(), nullptr);
  const auto before = States(*progress);
  progress->SetCurrentFileComplete();
  EXPECT_EQ(States(*progress), before);
  EXPECT_EQ(signals, 4);
}

TEST_F(FileTransferProgressTest, GroupsThatChangeRaiseTheSignal) {
  auto progress = Make();
  EXPECT_FALSE(progress->AreAllGroupsComplete());
  second->AddFile(SizedFile("late", 33));
  EXPECT_EQ(signals, 2);
  ASSERT_EQ(progress->GetItemCount(), 6u);
  EXPECT_EQ(progress->GetItem(5)->GetSize(), 33u);
  first->SetComplete(true);
  second->SetAnnouncedTotals(6, 533);
  EXPECT_EQ(signals, 4);
  EXPECT_FALSE(progress->AreAllGroupsComplete());
  second->SetComplete(true);
  EXPECT_TRUE(progress->AreAllGroupsComplete());
  EXPECT_TRUE(FileTransferProgress::Factory(1, std::make_shared<FileGroups>(), TransferDirection::Sending, {})
                  ->AreAllGroupsComplete());

  // Gone: nothing reaches it any more.
  const std::weak_ptr<FileTransferProgress> weak = progress;
  const int seen = signals;
  progress.reset();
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
  first->SetAnnouncedTotals(3, 600);
  second->SetAnnouncedTotals(1, 400);
  EXPECT_EQ(progress->GetFileCount(), 4u);
  EXPECT_EQ(progress->GetRemainingBytes(), 800u);
  progress->SetCurrentFileIndex(4);
  progress->SetCurrentFileComplete();
  EXPECT_EQ(progress->GetRemainingBytes(), 700u);
  // Announced less than has completed: nothing remains (never a wrap).
  first->SetAnnouncedTotals(1, 100);
  second->SetAnnouncedTotals(0, 0);
  EXPECT_EQ(progress->GetRemainingBytes(), 0u);
  // A count below 1 announces nothing.
  first->SetAnnouncedTotals(-3, 100);
  EXPECT_EQ(progress->GetFileCount(), 5u);
}

TEST_F(FileTransferProgressTest, TheReplayMeetsFilesAddedMeanwhileOnceEachInOrder) {
  const auto group = std::make_shared<FileGroup>("/walk");
  for (std::uint64_t i = 0; i < 200; ++i) group->AddFile(SizedFile("pre" + std::to_string(i), i));
  const auto only = std::make_shared<FileGroups>(group);
  std::atomic<bool> go{false};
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
  walker.join();
  EXPECT_EQ(onFactoryThread, 1);
  ASSERT_EQ(progress->GetItemCount(), 2000u);
  for (std::size_t i = 0; i < 2000; ++i) ASSERT_EQ(progress->GetItem(i)->GetSize(), i) << i;
}

}  // namespace
}  // namespace oxtest::datatransceiver
