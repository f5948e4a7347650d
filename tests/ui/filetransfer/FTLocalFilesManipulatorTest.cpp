/*
 * Checks creating, removing, renaming and moving local files against a real directory tree, and
 * the handling of files handed over by other apps. Requests report failure through an error block,
 * which Errors collects; success, and a missing item on remove or rename, calls nothing. The tests
 * read the outcome right after each call, so the requests must be finished when they return. Two
 * rules run through the cases: an existing target is never replaced, and a path or name that would
 * leave its place is refused with the disk unchanged.
 */
#include "ui/filetransfer/FTLocalFilesManipulator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/AppHome.h"
#include "ui/filetransfer/FTPathHelper.h"
#include "ui/filetransfer/FTSandboxFileHandler.h"
#include "tests/support/FileBytes.h"

namespace oxtest::ft_local_files_manipulator_test {

namespace {

using oxgui::FTError;
using oxgui::FTLocalFilesManipulator;
using oxgui::FTURL;
namespace fs = std::filesystem;

// Every error callback a request made, in order.
struct Errors {
  // The block captures this object by address, so the Errors has to outlive each request that was
  // given it.
  oxgui::FTErrorBlock Block() {
    return [this](const FTError& error) { seen.push_back(error); };
  }
  std::vector<FTError> seen;
};

class FTLocalFilesManipulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    documents_ = oxplatform::AppHome::Documents();
    userFiles_ = documents_ / "UserFiles";
    // The nested folder and file let the remove and rename tests show that a whole tree is
    // handled, not just its top.
    fs::create_directories(userFiles_ / "folder" / "inside");
    std::ofstream(userFiles_ / "a.txt") << "aaa";
    std::ofstream(userFiles_ / "b.txt") << "bbb";
    std::ofstream(userFiles_ / "folder" / "inside" / "deep.txt") << "d";
  }
  static FTURL Local(const fs::path& path) { return FTURL::localURLWithPath(path.string()); }

  fs::path documents_;
  fs::path userFiles_;
  FTLocalFilesManipulator manipulator_;
};

TEST_F(FTLocalFilesManipulatorTest, NewFoldersAreMadeOnlyWhereTheyCanBeWithoutIntermediates) {
  Errors errors;
  // The space in the name also checks that it survives the way through the URL.
  manipulator_.requestNewDirectory(Local(userFiles_ / "New folder"), errors.Block());
  EXPECT_TRUE(errors.seen.empty());
  EXPECT_TRUE(fs::is_directory(userFiles_ / "New folder"));

  // One refused path and the error it must give. "folder" exists from SetUp, and "missing/x" fails
  // because the parent is not made on the way.
  struct Case {
    fs::path path;
    std::errc expected;
  };
  const std::vector<Case> cases = {
      {userFiles_ / "folder", std::errc::file_exists},
      {userFiles_ / "missing" / "x", std::errc::no_such_file_or_directory},
      // A component that climbs, or one that is empty or ".", or a place
      // outside the documents folder: refused, nothing made.
      {userFiles_ / ".." / "x", std::errc::invalid_argument},
      {fs::path(userFiles_.string() + "//x"), std::errc::invalid_argument},
      {userFiles_ / "." / "y", std::errc::invalid_argument},
      {documents_, std::errc::invalid_argument},
      {documents_.parent_path() / "Outside", std::errc::invalid_argument},
      {documents_ / ".." / "Library" / "z", std::errc::invalid_argument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    Errors failed;
    manipulator_.requestNewDirectory(Local(c.path), failed.Block());
    // Exactly one callback for each failure. The code comparison covers category as well as value,
    // so the error has to be in the generic category that make_error_code gives.
    ASSERT_EQ(failed.seen.size(), 1u);
    EXPECT_EQ(failed.seen[0].code, std::make_error_code(c.expected));
    EXPECT_EQ(failed.seen[0].localizedDescription, failed.seen[0].code.message());
  }
  // These are the places the climbing paths would have reached: "UserFiles/../x" resolves to "x"
  // in the documents folder, and "../Library/z" to a sibling of that folder.
  EXPECT_FALSE(fs::exists(documents_ / "x"));
  EXPECT_FALSE(fs::exists(documents_.parent_path() / "Outside"));
  EXPECT_FALSE(fs::exists(documents_.parent_path() / "Library" / "z"));
  // Without an error callback a failure is quiet.
  manipulator_.requestNewDirectory(Local(userFiles_ / "folder"), nullptr);
}

TEST_F(FTLocalFilesManipulatorTest, RemovingTakesFoldersWithTheirContentsAndAMissingItemCallsNothing) {
  // One collector serves all four requests, so a callback from any of them fails the check below.
  // The last path lacks even its parent folder and still counts as nothing to do.
  Errors errors;
  manipulator_.requestRemoveItem(Local(userFiles_ / "folder"), errors.Block());
  manipulator_.requestRemoveItem(Local(userFiles_ / "a.txt"), errors.Block());
  manipulator_.requestRemoveItem(Local(userFiles_ / "never.txt"), errors.Block());
  manipulator_.requestRemoveItem(Local(userFiles_ / "gone" / "never.txt"), errors.Block());
  EXPECT_TRUE(errors.seen.empty());
  EXPECT_FALSE(fs::exists(userFiles_ / "folder"));
  EXPECT_FALSE(fs::exists(userFiles_ / "a.txt"));
  EXPECT_TRUE(fs::exists(userFiles_ / "b.txt"));
}

TEST_F(FTLocalFilesManipulatorTest, RenamingKeepsTheFolderAndNeverReplaces) {
  Errors errors;
  manipulator_.requestRenameItem(Local(userFiles_ / "folder"), "Renamed folder", errors.Block());
  EXPECT_TRUE(errors.seen.empty());
  // Reading the deep file under the new name shows that the contents came along.
  EXPECT_EQ(FileBytes(userFiles_ / "Renamed folder" / "inside" / "deep.txt"), "d");

  // Both names exist, so the rename is refused; the contents are compared to show that neither
  // file was touched.
  manipulator_.requestRenameItem(Local(userFiles_ / "a.txt"), "b.txt", errors.Block());
  ASSERT_EQ(errors.seen.size(), 1u);
  EXPECT_EQ(errors.seen[0].code, std::make_error_code(std::errc::file_exists));
  EXPECT_FALSE(errors.seen[0].localizedDescription.empty());
  EXPECT_EQ(FileBytes(userFiles_ / "a.txt"), "aaa");
  EXPECT_EQ(FileBytes(userFiles_ / "b.txt"), "bbb");

  // Names that are no names: refused, nothing moved.
  for (const std::string name : {"../x", "a/b", "", ".", "..", "/abs"}) {
    SCOPED_TRACE(name);
    Errors refused;
    // The item itself exists, so the refusal can only come from the name. A fresh collector for
    // each name keeps the count at one.
    manipulator_.requestRenameItem(Local(userFiles_ / "a.txt"), name, refused.Block());
    ASSERT_EQ(refused.seen.size(), 1u);
    EXPECT_EQ(refused.seen[0].code, std::make_error_code(std::errc::invalid_argument));
    EXPECT_EQ(FileBytes(userFiles_ / "a.txt"), "aaa");
  }
  // "../x" would have ended up here, one level above the item's own folder, and "a/b" would have
  // needed the folder checked next.
  EXPECT_FALSE(fs::exists(documents_ / "x"));
  EXPECT_FALSE(fs::exists(userFiles_ / "a"));

  // A missing item: nothing, whatever the name.
  Errors missing;
  manipulator_.requestRenameItem(Local(userFiles_ / "never.txt"), "c.txt", missing.Block());
  // "../c.txt" is refused with an error for an existing item, but here nothing is reported: that
  // the item is missing outweighs the bad name.
  manipulator_.requestRenameItem(Local(userFiles_ / "never.txt"), "../c.txt", missing.Block());
  EXPECT_TRUE(missing.seen.empty());
  EXPECT_FALSE(fs::exists(userFiles_ / "c.txt"));
}

TEST_F(FTLocalFilesManipulatorTest, AMoveAcrossFileSystemsCopiesAndRemovesAndStillNeverReplaces) {
  // A plain rename cannot cross file systems, so the move has to copy and then remove. Different
  // st_dev values prove that the two places are on separate ones; without that the test would not
  // reach the copy and is skipped.
  const fs::path shm = "/dev/shm";
  struct stat a {}, b {};
  if (::stat(shm.c_str(), &a) != 0 || ::stat(userFiles_.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // The process id keeps parallel runs apart, and remove_all clears what an earlier run with the
  // same id may have left.
  const fs::path source = shm / ("ox-move-" + std::to_string(::getpid()));
  fs::remove_all(source);
  fs::create_directories(source / "sub");
  std::ofstream(source / "sub" / "f.txt") << "moved";
  // A default error_code means success. The source has a subfolder, so the copy must descend into
  // it.
  EXPECT_EQ(oxgui::MoveItemWithoutReplacing(source.string(), (userFiles_ / "came").string()), std::error_code());
  EXPECT_EQ(FileBytes(userFiles_ / "came" / "sub" / "f.txt"), "moved");
  EXPECT_FALSE(fs::exists(source));

  // The same rule for a single file: the target "a.txt" exists, so its old content has to stay.
  std::ofstream(source.string() + ".txt") << "other";
  EXPECT_EQ(oxgui::MoveItemWithoutReplacing(source.string() + ".txt", (userFiles_ / "a.txt").string()),
            std::make_error_code(std::errc::file_exists));
  EXPECT_EQ(FileBytes(userFiles_ / "a.txt"), "aaa");
  // The refused move left the source behind, and it lies outside the test's own folders, so it is
  // removed by hand.
  fs::remove(source.string() + ".txt");
}

// Records the folders it is asked to show.
struct ShowingDelegate : oxgui::FTSandboxFileHandlerDelegate {
  void openFilePath(const FTURL& folder) override { shown.push_back(folder); }
  std::vector<FTURL> shown;
};

TEST(FTSandboxFileHandlerTest, AFileHandedOverTwiceUnderOneNameKeepsTheFirstAndShowsTheFolderBothTimes) {
  oxgui::FTSandboxFileHandler& handler = oxgui::FTSandboxFileHandler::defaultHandler();
  // One shared handler for the process, which is why the delegate set here is cleared again at the
  // end.
  EXPECT_EQ(&handler, &oxgui::FTSandboxFileHandler::defaultHandler());
  auto delegate = std::make_shared<ShowingDelegate>();
  handler.setDelegate(delegate);

  const fs::path inbox = oxplatform::AppHome::Root() / "tmp" / "Inbox";
  fs::create_directories(inbox);
  std::ofstream(inbox / "report 1.pdf") << "first";
  // This call passes a platform URL and the next one an FTURL, so both forms of the argument are
  // used.
  handler.copyFileToAppFolder(oxplatform::URL::FileURLWithPath((inbox / "report 1.pdf").string()));
  const fs::path others = oxplatform::AppHome::Documents() / "UserFiles" / "FilesFromOtherApps";
  EXPECT_EQ(FileBytes(others / "report 1.pdf"), "first");
  EXPECT_FALSE(fs::exists(inbox / "report 1.pdf"));

  // The first file was moved out, so the inbox name is free again. The second stays in the inbox
  // because its target is taken.
  std::ofstream(inbox / "report 1.pdf") << "second";
  handler.copyFileToAppFolder(FTURL::localURLWithPath((inbox / "report 1.pdf").string()));
  EXPECT_EQ(FileBytes(others / "report 1.pdf"), "first");
  EXPECT_EQ(FileBytes(inbox / "report 1.pdf"), "second");

  const FTURL folder = FTURL::localURLWithPath(others.string());
  // Two entries: the folder is shown even when the file could not be moved.
  EXPECT_EQ(delegate->shown, (std::vector<FTURL>{folder, folder}));
  EXPECT_EQ(folder, oxgui::FTPathHelper::getUserTempDir());

  // The delegate gone: the file still moves, nobody is told.
  delegate.reset();
  std::ofstream(inbox / "later.txt") << "l";
  handler.copyFileToAppFolder(oxplatform::URL::FileURLWithPath((inbox / "later.txt").string()));
  EXPECT_EQ(FileBytes(others / "later.txt"), "l");
  handler.setDelegate({});
}

}  // namespace
}  // namespace oxtest::ft_local_files_manipulator_test
