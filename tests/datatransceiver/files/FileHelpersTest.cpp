/*
 * Checks helper functions for sizes, path texts and the file system, mostly by tables of input and
 * expected result. The text helpers work on the characters alone, so their paths need not exist.
 * IsDirectory and IsReadableFile ask the file system and answer with three values: 1 for yes, 2
 * for no, 0 when it cannot be told.
 */
#include "datatransceiver/files/FileHelpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "tests/datatransceiver/files/FileTestDirectory.h"

namespace oxtest::file_helpers_test {

using namespace oxdatatransceiver;

TEST(FileHelpersTest, FormatFileSizeCutsTheFractionAndKeepsSixtyFourBitValues) {
  struct Case {
    std::uint64_t value;
    int minimumUnit;
    int significantDigits;
    std::uint64_t divisor;
    // With 1 the fraction has one digit, with 0 it has two.
    int oneDecimal;
    const wchar_t* text;
  };
  constexpr int kAll = INT_MAX;
  // Digits are cut, not rounded: 1999999 bytes give 1.9 MB. Two significant digits turn 1.23 into
  // 1.20, a smallest unit of 3 forces 500 bytes into 0.00 MB, and TB is the last unit, so larger
  // values just grow. A divisor of 0 gives an empty text instead of a division by zero.
  const Case cases[] = {
      {0, 0, kAll, 1000, 1, L"0 Bytes"},
      {999, 0, kAll, 1000, 1, L"999 Bytes"},
      {1000, 0, kAll, 1000, 1, L"1.0 kB"},
      {1234567, 0, kAll, 1000, 1, L"1.2 MB"},
      {1999999, 0, kAll, 1000, 1, L"1.9 MB"},
      {5000000000000000ULL, 0, kAll, 1000, 1, L"5000.0 TB"},
      {1050, 0, kAll, 1000, 0, L"1.05 kB"},
      {1005, 0, kAll, 1000, 0, L"1.00 kB"},
      {500, 3, kAll, 1000, 0, L"0.00 MB"},
      {1234567, 0, 2, 1000, 0, L"1.20 MB"},
      {1234567, 0, kAll, 0, 1, L""},
      {2048, 0, kAll, 1024, 1, L"2.0 kB"},
      // 64 bits through, with a divisor above 2^32.
      {UINT64_MAX, 0, kAll, 1ULL << 33, 0, L"2147483647.99 kB"},
      {(1ULL << 40) * 5 + 1, 0, kAll, 1ULL << 40, 1, L"5.0 kB"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatFileSize(c.value, c.minimumUnit, c.significantDigits, c.divisor, c.oneDecimal), c.text)
        << c.value << " / " << c.divisor;
}

TEST(FileHelpersTest, MakeRelativePathNeedsTheBaseToBeginThePath) {
  struct Case {
    const char* base;
    const char* path;
    const char* relative;
  };
  // An empty result means that the path does not lie below the base, and also that it is the base
  // itself. With an empty base the path comes back unchanged.
  const Case cases[] = {
      {"/a/b", "/a/b/c/d", "c/d"}, {"/a/b/", "/a/b/c", "c"}, {"", "/a/b", "/a/b"},  {"/a/b", "/c/d", ""},
      {"/a/b", "/x/a/b/c", ""},    {"/a/b", "/a/bc/d", ""},  {"/a/b/c", "/a/b", ""}, {"/a/b", "/a/b", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeRelativePath(c.base, c.path), c.relative) << c.base << " " << c.path;
}

TEST(FileHelpersTest, PathTextsSplitAtTheLastSlashElseTheLastBackslash) {
  EXPECT_EQ(GetFileNamePart("a\\b\\c.txt"), "c.txt");
  EXPECT_EQ(GetFileNamePart("/x/y/"), "");
  // A backslash counts as a separator only if the text has no slash at all.
  EXPECT_EQ(GetFileNamePart("/x/y\\z"), "y\\z");
  EXPECT_EQ(GetFileNamePart("name"), "name");
  EXPECT_EQ(GetDirectoryPart("/x/y/z"), "/x/y/");
  EXPECT_EQ(GetDirectoryPart("a\\b\\c.txt"), "a\\b\\");
  // A bare name is returned whole by both functions, so the two parts do not join up to the
  // original there.
  EXPECT_EQ(GetDirectoryPart("name"), "name");
  EXPECT_TRUE(ContainsSlash("a/b"));
  EXPECT_FALSE(ContainsSlash("a\\b"));
  EXPECT_EQ(ToForwardSlashes("a\\b\\c"), "a/b/c");
  EXPECT_TRUE(IsNetworkPath("//server/share"));
  EXPECT_TRUE(IsNetworkPath("\\\\server\\share"));
  EXPECT_FALSE(IsNetworkPath("/server"));
}

TEST(FileHelpersTest, FileSystemTestsTellYesNoAndCannotTellWithoutBlocking) {
  const std::filesystem::path dir = MakeTestDirectory("tests");
  WriteTestFile(dir / "file", "x");
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_directory_symlink(dir / "sub", dir / "to-sub");
  std::filesystem::create_symlink(dir / "missing", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  // Links are followed: one to a directory is a directory, and a dangling one answers like a
  // missing path.
  EXPECT_EQ(IsDirectory((dir / "sub").string()), 1);
  EXPECT_EQ(IsDirectory((dir / "to-sub").string()), 1);
  EXPECT_EQ(IsDirectory((dir / "dangling").string()), 2);
  EXPECT_EQ(IsDirectory((dir / "missing").string()), 2);
  EXPECT_EQ(IsDirectory((dir / "file").string()), 2);
  // A path that goes on below a regular file cannot exist, which is a clear no and not a failure
  // to tell.
  EXPECT_EQ(IsDirectory((dir / "file" / "below").string()), 2);
  // A path too long to examine.
  EXPECT_EQ(IsDirectory(dir.string() + "/" + std::string(5000, 'a')), 0);

  EXPECT_EQ(IsReadableFile((dir / "file").string()), 1);
  EXPECT_EQ(IsReadableFile((dir / "missing").string()), 2);
  EXPECT_EQ(IsReadableFile((dir / "dangling").string()), 2);
  // No writer: a plain open for reading would wait for one for ever.
  EXPECT_EQ(IsReadableFile((dir / "fifo").string()), 1);

  EXPECT_TRUE(CreateDirectories((dir / "x" / "y" / "z").string()));
  EXPECT_EQ(IsDirectory((dir / "x" / "y" / "z").string()), 1);
  // A directory that exists already counts as success; a regular file in the way does not.
  EXPECT_TRUE(CreateDirectories((dir / "x").string()));
  EXPECT_FALSE(CreateDirectories((dir / "file" / "below").string()));
}

}  // namespace oxtest::file_helpers_test
