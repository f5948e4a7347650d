#include "app/HomeLock.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <string>
#include <vector>

namespace oxtest::home_lock_test {

namespace {

using oxapplication::HomeLock;

std::filesystem::path Scratch() {
  const char* home = std::getenv("OX_HOME");
  return std::filesystem::path(home && *home ? home : std::filesystem::temp_directory_path().string());
}

// A folder that cannot be made is refused with one line naming it and why;
// nothing is claimed.
TEST(HomeLock, AFolderThatCannotBeMadeIsRefusedWithOneLine) {
  const std::filesystem::path file = Scratch() / "a-file";
  std::ofstream(file) << "in the way";
  struct Case {
    std::filesystem::path folder;
    std::vector<std::filesystem::path> subfolders;
    std::string named;
  };
  const Case cases[] = {
      {"/proc/x", {}, "/proc/x"},
      {file, {}, file.string()},
      {file / "below", {}, (file / "below").string()},
      {Scratch() / "home", {"Library/Logs", "a-file-below"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    std::string error;
    if (c.named.empty()) {
      // A subfolder with a file in its place.
      std::filesystem::create_directories(c.folder);
      std::ofstream(c.folder / "a-file-below") << "in the way";
      EXPECT_FALSE(HomeLock::Take(c.folder, c.subfolders, "oxbrindle", error));
      EXPECT_NE(error.find((c.folder / "a-file-below").string()), std::string::npos) << error;
    } else {
      EXPECT_FALSE(HomeLock::Take(c.folder, c.subfolders, "oxbrindle", error));
      EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// A second claim on a claimed folder is refused with the running program's
// name and process; once the first goes, the folder is free again.
TEST(HomeLock, ASecondClaimNamesTheRunningProgramUntilItEnds) {
  const std::filesystem::path folder = Scratch() / "shared-home";
  std::string error;
  auto first = HomeLock::Take(folder, {"Library/Preferences"}, "oxbrindle", error);
  ASSERT_TRUE(first) << error;
  EXPECT_TRUE(std::filesystem::is_directory(folder / "Library" / "Preferences"));
  EXPECT_FALSE(HomeLock::Take(folder, {}, "oxbrindle", error));
  EXPECT_EQ(error, folder.string() + " is in use by oxbrindle (process " + std::to_string(::getpid()) + ")");
  first.reset();
  EXPECT_TRUE(HomeLock::Take(folder, {}, "oxbrindle", error)) << error;
}

// A claim is the process's: a process that ends without a word (a crash)
// leaves the folder free.
TEST(HomeLock, AProcessThatEndsLeavesTheFolderFree) {
  const std::filesystem::path folder = Scratch() / "crashed-home";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string error;
    auto lock = HomeLock::Take(folder, {}, "oxlab", error);
    const char byte = lock ? 1 : 0;
    if (::write(ready[1], &byte, 1) != 1) std::_Exit(2);
    ::pause();
    std::_Exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  std::string error;
  EXPECT_FALSE(HomeLock::Take(folder, {}, "oxbrindle", error));
  EXPECT_NE(error.find("oxlab (process " + std::to_string(child) + ")"), std::string::npos) << error;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(HomeLock::Take(folder, {}, "oxbrindle", error)) << error;
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace

}  // namespace oxtest::home_lock_test
