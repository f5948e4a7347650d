/*
 * Takes a log file through its whole life on a real folder: writing before opening, appending,
 * closing twice and failing to open.
 */
#include "core/runtime/FileLogFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace oxtest::file_log_file_test {

namespace {

namespace fs = std::filesystem;

TEST(FileLogFile, AppendsUtf8LinesAndReportsThePosition) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("ox-filelogfile-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path path = dir / "log.txt";
  // The temporary stream is closed at the end of this statement, so the 8 bytes are in the file
  // before Open.
  std::ofstream(path) << "earlier\n";

  oxhelper::FileLogFile file;
  EXPECT_FALSE(file.Write(L"not open\n"));
  EXPECT_EQ(file.Tell(), -1);
  ASSERT_TRUE(file.Open(path.wstring()));
  EXPECT_TRUE(file.Open(L"/nonexistent/other")) << "an open file stays open";
  EXPECT_EQ(file.GetPath(), path.wstring());
  // A lone surrogate is not a Unicode scalar value: it is dropped.
  EXPECT_TRUE(file.Write(std::wstring(L"\u00e9t\u00e9 ") + static_cast<wchar_t>(0xD800) + L"!\n"));
  // The existing 8 bytes count too; the new line adds 2 + 1 + 2 for the accented word and 3 for
  // the space, "!" and newline.
  EXPECT_EQ(file.Tell(), static_cast<int64_t>(8 + 8));
  file.Close();
  file.Close();
  EXPECT_FALSE(file.Write(L"closed\n"));

  std::stringstream content;
  content << std::ifstream(path, std::ios::binary).rdbuf();
  EXPECT_EQ(content.str(), "earlier\n\xC3\xA9t\xC3\xA9 !\n");

  EXPECT_FALSE(file.Open((dir / "missing" / "log.txt").wstring()));
  fs::remove_all(dir);
}

}  // namespace

}  // namespace oxtest::file_log_file_test
