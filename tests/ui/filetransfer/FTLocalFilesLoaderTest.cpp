/*
 * Checks how the loader turns a folder on disk into a sorted list of elements, using real files in
 * a folder under the app's documents. Each test writes its files first and then builds the loader,
 * since the constructor reads the folder at once. Later changes on disk show up only after
 * loadFileListFromPath.
 */
#include "ui/filetransfer/FTLocalFilesLoader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/AppHome.h"
#include "platform/Locale.h"
#include "tests/support/LogCapture.h"

namespace oxtest::ft_local_files_loader_test {

namespace {

using oxgui::FTElement;
using oxgui::FTLocalFilesLoader;
using oxgui::FTURL;
namespace fs = std::filesystem;

class FTLocalFilesLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The locale is pinned so that the expected sort order does not depend on the machine's
    // setting.
    oxplatform::SetCurrentLocaleIdentifier("en_US");
    folder_ = oxplatform::AppHome::Documents() / "Shown";
    fs::create_directories(folder_);
  }
  void TearDown() override { oxplatform::SetCurrentLocaleIdentifier(""); }

  // Binary mode keeps the byte count exact for the size check.
  void Write(const std::string& name, const std::string& bytes = "") {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
  }
  // Keeps the loader's order, so comparing the result checks sorting as well as content.
  std::vector<std::string> Names(const FTLocalFilesLoader& loader) const {
    std::vector<std::string> names;
    for (const auto& element : loader.fileList()) names.push_back(element->fileName());
    return names;
  }
  FTURL Url() const { return FTURL::localURLWithPath(folder_.string()); }

  fs::path folder_;
};

// Plain byte order would put "Cfolder" before "b.txt", since capitals sort first; the expected
// list has it after. "inner" and "deep.txt" lie one level down and must not appear.
TEST_F(FTLocalFilesLoaderTest, DirectChildrenSortedRegardlessOfCaseHiddenOnesLeftOut) {
  Write(".profile");
  Write("b.txt", "12345");
  Write("A.txt");
  Write("my file 2.txt");
  fs::create_directories(folder_ / "Cfolder" / "inner");
  std::ofstream(folder_ / "Cfolder" / "deep.txt") << "x";
  fs::create_directories(folder_ / ".hidden");

  const FTLocalFilesLoader loader(Url());
  EXPECT_EQ(Names(loader), (std::vector<std::string>{"A.txt", "b.txt", "Cfolder", "my file 2.txt"}));
  const auto& list = loader.fileList();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[1]->fileType(), FTElement::kFile);
  // "12345" was written, hence five bytes.
  EXPECT_EQ(list[1]->size(), 5u);
  EXPECT_EQ(list[1]->url(), FTURL::localURLWithPath((folder_ / "b.txt").string()));
  EXPECT_EQ(list[2]->fileType(), FTElement::kFolder);
  EXPECT_EQ(list[3]->url(), FTURL::localURLWithPath((folder_ / "my file 2.txt").string()));
}

// Needs a file system that tells case apart; otherwise the first two writes would hit one file and
// only two names would come back.
TEST_F(FTLocalFilesLoaderTest, NamesThatDifferOnlyInCaseAreBothListed) {
  Write("a.txt");
  Write("A.txt");
  Write("B.txt");
  const FTLocalFilesLoader loader(Url());
  const std::vector<std::string> names = Names(loader);
  ASSERT_EQ(names.size(), 3u);
  // Their order between themselves is not fixed; both come before "B.txt".
  EXPECT_EQ(names[2], "B.txt");
  EXPECT_TRUE((names[0] == "a.txt" && names[1] == "A.txt") || (names[0] == "A.txt" && names[1] == "a.txt"));
}

TEST_F(FTLocalFilesLoaderTest, WhatCannotBeListedListsNothingAndReportsNothing) {
  Write("plain.txt", "x");
  LogCapture log;
  // Three ways to fail: a missing folder, a plain file in place of a folder, and a path whose
  // parent is missing too.
  for (const fs::path& path : {folder_ / "missing", folder_ / "plain.txt", folder_ / "missing" / "deeper"}) {
    SCOPED_TRACE(path.string());
    const FTLocalFilesLoader loader(FTURL::localURLWithPath(path.string()));
    EXPECT_TRUE(loader.fileList().empty());
  }
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(FTLocalFilesLoaderTest, ANameThatIsNoUtf8IsLeftOutWithALine) {
  Write("good.txt");
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so this name cannot be converted. It
  // costs only its own entry; "good.txt" is still listed.
  Write(std::string("bad\xff\xfe.txt"));
  LogCapture log;
  const FTLocalFilesLoader loader(Url());
  EXPECT_EQ(Names(loader), (std::vector<std::string>{"good.txt"}));
  EXPECT_TRUE(log.Contains(L"FTLocalFilesLoader: skipped a name that is not UTF-8 in " +
                               std::wstring(folder_.wstring()),
                           300));
}

TEST_F(FTLocalFilesLoaderTest, ReloadingReplacesTheList) {
  Write("one.txt");
  FTLocalFilesLoader loader(Url());
  EXPECT_EQ(Names(loader), (std::vector<std::string>{"one.txt"}));
  fs::remove(folder_ / "one.txt");
  Write("two.txt", "22");
  loader.loadFileListFromPath(Url());
  EXPECT_EQ(Names(loader), (std::vector<std::string>{"two.txt"}));
  // A failed reload empties the list rather than keeping "two.txt" from the load before.
  loader.loadFileListFromPath(FTURL::localURLWithPath((folder_ / "gone").string()));
  EXPECT_TRUE(loader.fileList().empty());
}

}  // namespace
}  // namespace oxtest::ft_local_files_loader_test
