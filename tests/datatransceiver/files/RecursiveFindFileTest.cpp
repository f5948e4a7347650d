/*
 * Checks a walk that runs through directory trees on its own thread and adds what it finds to an
 * output group. A test connects its slots, starts the walk and waits for the finished signal
 * before it looks at the output; a cancelled walk sends no such signal, so that test waits for the
 * object to go away. The trees hold links that form a cycle, dangle or lead outside the root,
 * because the walk must neither run for ever nor reveal anything beyond its root.
 */
#include "datatransceiver/files/RecursiveFindFile.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "tests/datatransceiver/files/ConfinedHome.h"
#include "tests/datatransceiver/files/FileTestDirectory.h"
#include "tests/support/LogCapture.h"

namespace oxtest::recursive_find_file_test {

namespace fs = std::filesystem;
using oxdatatransceiver::FileGroup;
using oxdatatransceiver::MakeFile;
using oxdatatransceiver::RecursiveFindFile;

// What one walk reported.
struct Outcome {
  std::vector<std::string> files;  // relative to the output group's base
  std::vector<std::pair<std::string, int>> accessErrors;
  // No error code is -1, so this value means that the finish was not reported.
  int finished = -1;
};

class RecursiveFindFileTest : public ConfinedHome {
 protected:
  // Walks the roots (below the documents folder) and waits for the finish.
  Outcome Walk(const std::vector<std::string>& roots, bool after, const fs::path& root = {}) {
    auto input = std::make_shared<FileGroup>(documents_.string(), roots);
    auto output = std::make_shared<FileGroup>(documents_.string());
    // Held by a shared pointer because Start requires it.
    auto walk = std::make_shared<RecursiveFindFile>(input, output, L"Walk", after, root.empty() ? documents_ : root);
    // Shared with the slots, which live as long as the walk does, and that may be longer than this
    // call.
    auto outcome = std::make_shared<Outcome>();
    std::promise<void> done;
    // The slots are connected before Start, as the walk may report from its thread at once.
    walk->ConnectAccessError([outcome](RecursiveFindFile&, const fs::path& path, int error) {
      outcome->accessErrors.emplace_back(path.string(), error);
    });
    walk->ConnectFinished([outcome, &done](RecursiveFindFile&, int error) {
      outcome->finished = error;
      done.set_value();
    });
    walk->Start();
    // The output is read only after the finish was signalled, when the walk adds nothing more.
    done.get_future().wait();
    for (const auto& file : output->GetFiles()) outcome->files.push_back(file->GetPath());
    return *outcome;
  }

  // The names of a directory in the order the file system lists them.
  static std::vector<std::string> Listed(const fs::path& directory) {
    // The order of a directory listing is up to the file system, so expected results are built
    // from the same listing instead of being sorted.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST_F(RecursiveFindFileTest, FilesOfADirectoryComeBeforeItsSubdirectoriesInBothOrders) {
  fs::create_directories(documents_ / "D" / "S");
  WriteTestFile(documents_ / "D" / "a", "a");
  WriteTestFile(documents_ / "D" / "c", "c");
  WriteTestFile(documents_ / "D" / "S" / "b", "b");
  std::vector<std::string> files;  // D's files in the listing's order
  for (const std::string& name : Listed(documents_ / "D"))
    if (name != "S") files.push_back("D/" + name);

  // A directory is followed by its own files and then by each subdirectory with its content.
  std::vector<std::string> before = {"D"};
  before.insert(before.end(), files.begin(), files.end());
  before.insert(before.end(), {"D/S", "D/S/b"});
  const Outcome first = Walk({"D"}, false);
  EXPECT_EQ(first.files, before);
  EXPECT_EQ(first.finished, 0);
  EXPECT_TRUE(first.accessErrors.empty());

  // In the other order a directory comes after everything in it, but its files still come before
  // its subdirectories: D/a and D/c, then D/S/b, D/S and at last D.
  std::vector<std::string> after = files;
  after.insert(after.end(), {"D/S/b", "D/S", "D"});
  EXPECT_EQ(Walk({"D"}, true).files, after);

  // An empty directory is reported once in either order.
  fs::create_directory(documents_ / "E");
  EXPECT_EQ(Walk({"E"}, false).files, std::vector<std::string>{"E"});
  EXPECT_EQ(Walk({"E"}, true).files, std::vector<std::string>{"E"});
  const Outcome single = Walk({"D/a"}, false);
  EXPECT_EQ(single.files, std::vector<std::string>{"D/a"});
  EXPECT_EQ(single.finished, 0);
}

TEST_F(RecursiveFindFileTest, AMissingRootEndsTheRootsAndTheFinishCarriesItsError) {
  fs::create_directory(documents_ / "there");
  WriteTestFile(documents_ / "file", "x");
  // The missing root comes first on purpose: the two after it exist, and yet they are not walked.
  const Outcome outcome = Walk({"missing", "there", "file"}, false);
  ASSERT_EQ(outcome.accessErrors.size(), 1u);
  EXPECT_EQ(outcome.accessErrors[0], std::make_pair((documents_ / "missing").string(), ENOENT));
  EXPECT_TRUE(outcome.files.empty());
  EXPECT_EQ(outcome.finished, ENOENT);
}

TEST_F(RecursiveFindFileTest, LinksAreFollowedOnceInsideTheRootAndNeverOut) {
  fs::create_directories(documents_ / "D" / "sub");
  WriteTestFile(documents_ / "D" / "f", "f");
  WriteTestFile(documents_ / "D" / "sub" / "g", "g");
  // Without a memory of visited directories the walk would go on through D/sub/L/sub/L without
  // end.
  fs::create_directory_symlink(documents_ / "D", documents_ / "D" / "sub" / "L");  // a cycle
  // The target lies inside the root but does not exist. The link is left out silently, neither
  // listed nor reported as an access error.
  fs::create_symlink(documents_ / "D" / "nowhere", documents_ / "D" / "dangling");
  WriteTestFile(home_ / "outside" / "secret", "s");
  fs::create_directory_symlink(home_ / "outside", documents_ / "D" / "O");
  fs::create_symlink(home_ / "outside" / "secret", documents_ / "D" / "P");

  LogCapture log;
  const Outcome outcome = Walk({"D"}, false);
  EXPECT_EQ(std::set<std::string>(outcome.files.begin(), outcome.files.end()),
            (std::set<std::string>{"D", "D/f", "D/sub", "D/sub/g"}));
  // The set above would hide an entry listed twice, so the number is checked as well.
  EXPECT_EQ(outcome.files.size(), 4u);
  using Reports = std::set<std::pair<std::string, int>>;
  const Reports outside = {{(documents_ / "D" / "O").string(), EACCES}, {(documents_ / "D" / "P").string(), EACCES}};
  EXPECT_EQ(Reports(outcome.accessErrors.begin(), outcome.accessErrors.end()), outside);
  // Entries skipped inside the tree do not fail the walk; only a root that cannot be walked hands
  // its error to the finish, as "out" does below.
  EXPECT_EQ(outcome.finished, 0);
  EXPECT_TRUE(log.Contains(L"RecursiveFindFile: " + oxhelper::StringToWString((documents_ / "D" / "O").string()) +
                               L" lies outside the root, skipped",
                           200));
  EXPECT_TRUE(log.Contains(L"RecursiveFindFile: " +
                               oxhelper::StringToWString((documents_ / "D" / "sub" / "L").string()) +
                               L" visited already, skipped",
                           200));

  // A root that leads out is not walked either.
  fs::create_directory_symlink(home_ / "outside", documents_ / "out");
  const Outcome out = Walk({"out"}, false);
  EXPECT_TRUE(out.files.empty());
  EXPECT_EQ(out.accessErrors, (std::vector<std::pair<std::string, int>>{{(documents_ / "out").string(), EACCES}}));
  EXPECT_EQ(out.finished, EACCES);
}

// A root is judged before anything opens it: opening a link that leads out
// would already tell what lies there (whether it exists, what it is).
TEST_F(RecursiveFindFileTest, ARootThatLeadsOutIsNotEvenOpened) {
  WriteTestFile(home_ / "outside" / "secret", "s");
  fs::create_directory_symlink(home_ / "outside", documents_ / "out");
  fs::create_symlink(home_ / "outside" / "secret", documents_ / "file");
  // Non-blocking, so that a read with no event waiting fails at once instead of holding up the
  // test.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // A watch on the directory also reports what happens to the entries in it. It is set after the
  // files and links were made, so the preparation causes no events.
  ASSERT_GE(::inotify_add_watch(watch, (home_ / "outside").c_str(), IN_OPEN | IN_ACCESS | IN_ATTRIB), 0);
  // One link leads to a directory and one to a file, since the two could be examined in different
  // ways.
  for (const std::string& root : {"out", "file"}) {
    const Outcome outcome = Walk({root}, false);
    EXPECT_EQ(outcome.finished, EACCES) << root;
    // The buffer must have room for an event with its name: too small a buffer also makes the read
    // fail, and the test would then pass although something was opened.
    alignas(inotify_event) char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << root << ": something outside was opened";
  }
  ::close(watch);
}

TEST_F(RecursiveFindFileTest, ACancelFromTheStartedSlotAddsNothingAndFinishesNothing) {
  fs::create_directory(documents_ / "D");
  WriteTestFile(documents_ / "D" / "a", "a");
  auto input = std::make_shared<FileGroup>(documents_.string(), std::vector<std::string>{"D"});
  auto output = std::make_shared<FileGroup>(documents_.string());
  auto walk = std::make_shared<RecursiveFindFile>(input, output, L"", false, documents_);
  bool finished = false;
  // The started signal comes before the first entry is added, so a cancel from its slot must leave
  // the output empty.
  walk->ConnectStarted([](RecursiveFindFile& self) { self.Cancel(); });
  walk->ConnectFinished([&finished](RecursiveFindFile&, int) { finished = true; });
  // The log level outlives the test, so it is remembered here and put back at the end.
  const int level = oxhelper::GetLogLevel();
  oxhelper::SetLogLevel(70);
  LogCapture log;
  walk->Start();
  // The walk holds itself until it ends: wait for the last reference to go.
  std::weak_ptr<RecursiveFindFile> ended = walk;
  walk.reset();
  while (!ended.expired()) std::this_thread::yield();
  // With the last reference gone the walk is over, so the output and the plain flag can be read
  // without a lock.
  EXPECT_EQ(output->GetFileCount(), 0u);
  EXPECT_FALSE(finished);
  EXPECT_TRUE(log.Contains(L"Thread: RecursiveFindFile", 70));
  oxhelper::SetLogLevel(level);
}

// The walk keeps itself alive through a shared pointer to itself. An object on the stack has none,
// so Start throws instead of leaving a thread with an object that may vanish.
TEST_F(RecursiveFindFileTest, StartNeedsASharedOwner) {
  RecursiveFindFile walk(std::make_shared<FileGroup>(), std::make_shared<FileGroup>(), L"x", false, documents_);
  EXPECT_THROW(walk.Start(), std::bad_weak_ptr);
}

}  // namespace oxtest::recursive_find_file_test
