/*
 * Checks groups of files that share a base folder, and lists of such groups. Adding a file
 * shortens its path to one relative to the base, takes it into the count and total size and
 * signals the connected slots; the full path is joined again from base and name when asked for. A
 * list of groups numbers the files of its groups in one run. One test adds files on a second
 * thread while observers connect, because the replay of earlier files and the signals for later
 * ones must fit together without a gap or a double.
 */
#include "datatransceiver/files/FileGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "datatransceiver/files/FileGroups.h"
#include "tests/datatransceiver/files/SizedFile.h"

namespace oxtest::file_group_test {

using oxdatatransceiver::File;
using oxdatatransceiver::FileAttributes;
using oxdatatransceiver::FileGroup;
using oxdatatransceiver::FileGroups;
using oxdatatransceiver::MakeFile;
namespace names = oxdatatransceiver::FileAttributeNames;

// A base matches only where a component ends: "/a/bc/d" begins with the text "/a/b" but does not
// lie below that folder, so it stays absolute. The base itself also stays as it is, since its
// relative name would be empty.
TEST(FileGroupTest, AnAbsolutePathBelowTheBaseBecomesRelativeByWholeComponents) {
  struct Case {
    const char* base;
    const char* path;
    const char* stored;
  };
  const Case cases[] = {
      {"/var/mobile/Docs", "/var/mobile/Docs/a/b.txt", "a/b.txt"},
      {"/var/mobile/Docs/", "/var/mobile/Docs/a/b.txt", "a/b.txt"},
      {"/var/mobile/Docs", "/var/mobile/Docs//a", "a"},
      {"/", "/x", "x"},
      {"/a/b", "/a/bc/d", "/a/bc/d"},
      {"/a/b", "/a/b", "/a/b"},
      {"/a/b", "/a/b/", "/a/b/"},
      {"/a/b", "/a", "/a"},
      {"/a/b", "c/d", "c/d"},
      {"", "/a/b", "/a/b"},
      // A name that is no UTF-8 keeps its bytes.
      {"/a", "/a/\xff.", "\xff."},
  };
  for (const Case& c : cases) {
    FileGroup group(c.base);
    const auto file = MakeFile(c.path);
    // AddFile changes the path in the caller's own File object, which is why the file is asked
    // below and not the group.
    group.AddFile(file);
    EXPECT_EQ(file->GetPath(), c.stored) << c.base << " " << c.path;
  }
}

TEST(FileGroupTest, GetFilePathJoinsTheBaseAndTheName) {
  struct Case {
    const char* base;
    const char* name;
    const char* full;
  };
  // Exactly one slash ends up between base and name, whether or not the base brings one. An empty
  // base or an empty name adds none, so a relative name without base does not turn into an
  // absolute path.
  const Case cases[] = {{"/base", "x/y", "/base/x/y"}, {"/base/", "x", "/base/x"}, {"", "x", "x"},
                        {"/base", "", "/base"},        {"base", "x", "base/x"}};
  for (const Case& c : cases) {
    FileGroup group(c.base);
    group.AddFile(MakeFile(c.name));
    EXPECT_EQ(group.GetFilePath(group.GetFile(0)), c.full) << c.base << " " << c.name;
    EXPECT_EQ(group.GetFilePath(0), c.full);
  }
  FileGroup group("/base");
  // A null file and an index past the end give an empty text, even though the group has a base.
  EXPECT_EQ(group.GetFilePath(nullptr), "");
  EXPECT_EQ(group.GetFilePath(7), "");
}

TEST(FileGroupTest, CountsSizesIndexesAndSignals) {
  FileGroup group("/base");
  std::vector<std::string> added;
  std::size_t countSeenBySlot = 0;
  group.ConnectFileAdded([&](FileGroup& from, const std::shared_ptr<const File>& file) {
    EXPECT_EQ(&from, &group);
    added.push_back(file->GetPath());
    countSeenBySlot = from.GetFileCount();  // the mutex is free in a plain slot
  });
  int completeSignals = 0;
  int totalsSignals = 0;
  group.ConnectCompleteChanged([&] { ++completeSignals; });
  group.ConnectAnnouncedTotalsChanged([&] { ++totalsSignals; });

  const auto a = SizedFile("a", 10);
  group.AddFile(a);
  // A null pointer is passed over without a signal, so six calls give five files.
  group.AddFile(nullptr);
  // Directories, links and kernel entries are files of the group but not regular ones. The hidden
  // file stays regular, which makes the regular count 2: "a" and "b".
  group.AddFile(SizedFile("d", 4096, names::kDirectory));
  group.AddFile(SizedFile("l", 1, names::kPosixSymLink));
  group.AddFile(SizedFile("k", 0, names::kPosixKernel));
  group.AddFile(SizedFile("b", 5, names::kWindowsHidden));

  EXPECT_EQ(added, (std::vector<std::string>{"a", "d", "l", "k", "b"}));
  EXPECT_EQ(countSeenBySlot, 5u);
  EXPECT_EQ(group.GetFileCount(), 5u);
  // The total takes in the entries that are not regular too: 10 + 4096 + 1 + 0 + 5 = 4112.
  EXPECT_EQ(group.GetTotalSize(), 10u + 4096 + 1 + 5);
  EXPECT_EQ(group.GetRegularFileCount(), 2u);
  EXPECT_EQ(group.IndexOf(a), 0);
  // Files are found by identity: another object with the same name and size is not in the group.
  EXPECT_EQ(group.IndexOf(SizedFile("a", 10)), -1);
  EXPECT_EQ(group.IndexOf(nullptr), -1);
  EXPECT_EQ(group.GetFile(5), nullptr);

  EXPECT_FALSE(group.IsComplete());
  group.SetComplete(true);
  EXPECT_TRUE(group.IsComplete());
  group.SetAnnouncedTotals(12, 345);
  EXPECT_EQ(group.GetAnnouncedFileCount(), 12);
  EXPECT_EQ(group.GetAnnouncedTotalSize(), 345u);
  // One call, one signal: the announced count and size change together, so a slot does not see one
  // of them new and the other old.
  EXPECT_EQ(completeSignals, 1);
  EXPECT_EQ(totalsSignals, 1);

  // The constructor shortens paths by the same rule as AddFile.
  const FileGroup fromPaths("/b", std::vector<std::string>{"/b/x", "y"});
  EXPECT_EQ(fromPaths.GetFile(0)->GetPath(), "x");
  EXPECT_EQ(fromPaths.GetFile(1)->GetPath(), "y");
}

TEST(FileGroupTest, TheRegularFileCountAndTotalSizeFollowEveryKindOfEntry) {
  struct Entry {
    std::uint64_t size;
    // Null stands for an entry without attributes.
    const wchar_t* attribute;
    bool regular;
  };
  struct Case {
    const char* what;
    std::vector<Entry> entries;
  };
  // The sizes of the last case add up to 5 * 2^40 + 1, whose low 32 bits are just 1, so a sum cut
  // to 32 bits anywhere would show.
  constexpr std::uint64_t kTiB = std::uint64_t{1} << 40;
  const Case cases[] = {
      {"empty", {}},
      {"regular files", {{10, nullptr, true}, {0, nullptr, true}, {5, nullptr, true}}},
      // A directory's size counts, the directory does not.
      {"directories", {{4096, names::kDirectory, false}, {7, nullptr, true}, {0, names::kDirectory, false}}},
      {"links and kernel entries",
       {{12, names::kPosixSymLink, false}, {0, names::kPosixKernel, false}, {3, nullptr, true}}},
      // Other attributes leave a file regular: pipes, sockets and devices
      // too, and "Directory:Root", which a root carries as the directory
      // attribute's value, not as a name.
      {"other attributes",
       {{1, names::kWindowsHidden, true},
        {2, names::kPosixPipe, true},
        {3, names::kPosixSocket, true},
        {4, names::kPosixDevice, true},
        {5, names::kDirectoryRoot, true}}},
      {"sizes past 32 bits", {{kTiB, nullptr, true}, {kTiB + 1, names::kDirectory, false}, {3 * kTiB, nullptr, true}}},
  };
  for (const Case& c : cases) {
    std::vector<std::shared_ptr<File>> files;
    for (const Entry& entry : c.entries)
      files.push_back(SizedFile("e" + std::to_string(files.size()), entry.size, entry.attribute));
    // Added one by one, asked after each; and given to the constructor.
    FileGroup grown("/base");
    std::size_t regular = 0;
    std::uint64_t total = 0;
    // Asking after each addition catches a count that is worked out once and then not kept up to
    // date.
    for (std::size_t i = 0; i < files.size(); ++i) {
      grown.AddFile(files[i]);
      regular += c.entries[i].regular ? 1 : 0;
      total += c.entries[i].size;
      EXPECT_EQ(grown.GetRegularFileCount(), regular) << c.what << ", entry " << i;
      EXPECT_EQ(grown.GetTotalSize(), total) << c.what << ", entry " << i;
    }
    // The same File objects go into a second group; their names are relative already and stay
    // unchanged. The sums must not depend on how the files came in.
    const FileGroup made("/base", files);
    EXPECT_EQ(made.GetFileCount(), files.size()) << c.what;
    EXPECT_EQ(made.GetRegularFileCount(), regular) << c.what;
    EXPECT_EQ(made.GetTotalSize(), total) << c.what;
  }
  // Files made from paths alone are regular, of size 0; an empty pointer
  // adds nothing.
  FileGroup fromPaths("/b", std::vector<std::string>{"/b/x", "y", "z"});
  fromPaths.AddFile(nullptr);
  EXPECT_EQ(fromPaths.GetRegularFileCount(), 3u);
  EXPECT_EQ(fromPaths.GetTotalSize(), 0u);
}

// The second argument of IndexOf is only a hint where to start looking. It may save time but must
// not change the answer.
TEST(FileGroupTest, AnIndexLookedForFromAPlaceIsFoundOnEitherSideOfIt) {
  FileGroup group("/base");
  std::vector<std::shared_ptr<File>> files;
  for (int i = 0; i < 5; ++i) {
    files.push_back(SizedFile("f" + std::to_string(i), 1));
    group.AddFile(files.back());
  }
  // The places 5 to 7 lie past the last of the five files; the search must cope with them and
  // still look through the files before.
  for (std::size_t from = 0; from <= 7; ++from) {
    for (std::size_t i = 0; i < files.size(); ++i)
      EXPECT_EQ(group.IndexOf(files[i], from), static_cast<std::int32_t>(i)) << "from " << from;
    EXPECT_EQ(group.IndexOf(SizedFile("f0", 1), from), -1) << "from " << from;
    EXPECT_EQ(group.IndexOf(nullptr, from), -1) << "from " << from;
  }
  EXPECT_EQ(FileGroup("/empty").IndexOf(files[0], 0), -1);
}

// Taking over the files already there and joining the later signals has to be one step as seen
// from AddFile. A file added between the two would be missed, or seen twice, or come out of order.
TEST(FileGroupTest, AReplayingSlotSeesEveryFileOnceInOrderWhileAnotherThreadAdds) {
  constexpr int kFiles = 20000;
  FileGroup group("/base");
  std::vector<std::shared_ptr<File>> files;
  for (int i = 0; i < kFiles; ++i) files.push_back(MakeFile(std::to_string(i)));

  // Observers connect one after another while the adder runs; each records
  // what it sees (a replaying slot only records: it may not call the group).
  constexpr int kObservers = 256;
  // Sized before the thread starts, so the outer vector never moves while slots append to their
  // own inner one.
  std::vector<std::vector<const File*>> seen(kObservers);
  // Declared after the records, so the connections are cut before the vectors the slots write to
  // are destroyed.
  std::vector<boost::signals2::scoped_connection> connections;
  std::atomic<int> added{0};
  std::thread adder([&] {
    for (const auto& file : files) {
      group.AddFile(file);
      // Counted after AddFile has returned, so a waiting observer finds at least that many files
      // in the group.
      added.fetch_add(1);
      added.notify_one();
    }
  });
  // The step is 20000 / 256 = 78 files: observer 0 connects at once, observer 255 after at least
  // 255 * 78 = 19890. So both short and long replays meet a running adder.
  for (int observer = 0; observer < kObservers; ++observer) {
    // Spread the connections over the run: each waits (asleep, not
    // spinning beside the adder) until its share of the files was added.
    for (int now = added.load(); now < observer * (kFiles / kObservers); now = added.load()) added.wait(now);
    connections.emplace_back(group.ConnectFileAddedWithReplay(
        [&seen, observer](FileGroup&, const std::shared_ptr<const File>& file) { seen[observer].push_back(file.get()); }));
  }
  // After the join no slot can run any more, and the records may be read without a lock.
  adder.join();

  for (int observer = 0; observer < kObservers; ++observer) {
    // The size has to be asserted first, as the loop below indexes the record by the number of
    // files.
    ASSERT_EQ(seen[observer].size(), files.size()) << "observer " << observer;
    for (std::size_t i = 0; i < files.size(); ++i)
      ASSERT_EQ(seen[observer][i], files[i].get()) << "observer " << observer << " file " << i;
  }
}

TEST(FileGroupsTest, AFlattenedIndexCountsTheFilesOfOneGroupAfterAnother) {
  auto first = std::make_shared<FileGroup>("/one");
  first->AddFile(SizedFile("a", 1));
  first->AddFile(SizedFile("b", 2));
  auto second = std::make_shared<FileGroup>("/two/");
  second->AddFile(SizedFile("c", 3));
  const auto d = SizedFile("d", 4);
  second->AddFile(d);
  second->AddFile(SizedFile("e", 5));

  FileGroups groups(first);
  groups.AddFileGroup(second);
  EXPECT_EQ(groups.GetFileGroupCount(), 2u);
  EXPECT_EQ(groups.GetFileCount(), 5u);
  EXPECT_EQ(groups.GetTotalSize(), 15u);
  // The first group holds 2 files, so index 3 is entry 1 of the second, "d". Its base ends in a
  // slash, which must not be doubled in the path.
  EXPECT_EQ(groups.GetFile(3), d);
  EXPECT_EQ(groups.GetFilePath(3), "/two/d");
  EXPECT_EQ(groups.GetFilePath(1), "/one/b");
  EXPECT_EQ(groups.GetFileGroupOf(3), second);
  EXPECT_EQ(groups.GetFileGroupOf(0), first);
  // Index 5 is one past the last file; file, path and group must agree that nothing is there.
  EXPECT_EQ(groups.GetFile(5), nullptr);
  EXPECT_EQ(groups.GetFilePath(5), "");
  EXPECT_EQ(groups.GetFileGroupOf(5), nullptr);

  const FileGroups empty;
  EXPECT_EQ(empty.GetFileGroupCount(), 0u);
  EXPECT_EQ(empty.GetFileCount(), 0u);
  // Identifiers are drawn, not counted: two in a row differ (a clash of 32
  // random bits is a one-in-four-billion chance).
  EXPECT_NE(FileGroups().GetId(), FileGroups().GetId());
}

}  // namespace oxtest::file_group_test
