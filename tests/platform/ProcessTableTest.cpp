/*
 * Builds a small imitation of /proc in the test's home and checks what the process reader makes of
 * it, then reads the machine's real one. StatLine writes the text of a stat file, the fixture's
 * Process lays out one process folder, and ReadProcessTableFrom turns the tree into entries.
 * ParseProcessStat is also tried alone on broken lines. The override that replaces the table for
 * ReadProcessTable outlives a single call, so tests that set it or depend on the real table clear
 * it.
 */
#include "platform/ProcessTable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/AppHome.h"

namespace oxtest::process_table_test {

namespace {

namespace fs = std::filesystem;
using oxplatform::ProcessTableEntry;

// A stat line: the fields after the name are 3 to 52; the start time is 22.
std::string StatLine(const std::string& pid, const std::string& name, const std::string& startTicks) {
  std::string line = pid + " (" + name + ") S";
  // Each filler field holds its own number, so a reader that is off by one gives 21 or 23 instead
  // of the start time and the test shows it.
  for (int field = 4; field <= 52; ++field) line += " " + (field == 22 ? startTicks : std::to_string(field));
  return line + "\n";
}

class ProcessTableTest : public ::testing::Test {
 protected:
  // Without a stat the folder stays empty, as for a process that has just ended. The exe link's
  // target need not exist, since only the link's text is read.
  void Process(const std::string& folder, const std::optional<std::string>& stat,
               const std::optional<std::string>& exe = std::nullopt) {
    fs::create_directories(root_ / folder);
    if (stat) std::ofstream(root_ / folder / "stat") << *stat;
    if (exe) fs::create_symlink(*exe, root_ / folder / "exe");
  }

  const fs::path root_ = oxplatform::AppHome::Root() / "proc";
};

// ID, name (read whole, parentheses and spaces included), start time from
// the boot time and the ticks, the executable's path where it is readable;
// what is no process, or is gone, is left out.
TEST_F(ProcessTableTest, EachProcessGivesItsFourFields) {
  const std::int64_t boot = 1'600'000'000'000'000;
  // 525 ticks at 100 a second are 5.25 s, so the entry must start at boot + 5,250,000
  // microseconds.
  Process("123", StatLine("123", "my (odd) name", "525"), "/Applications/Foo.app/Foo");
  Process("45", StatLine("45", "kworker/0:1", "0"));
  Process("77", std::nullopt);                        // ended during the walk
  Process("88", StatLine("89", "other", "1"));        // not its own line
  Process("90", "90 (cut) S 1 2\n");                   // no start time
  // The stat line is valid here, so it is the folder's name, which is no number, that keeps the
  // entry out.
  Process("abc", StatLine("1", "not a process", "1"));
  // Like /proc/self, this leads to a process already listed under its number; following it would
  // give 123 twice.
  fs::create_directory_symlink(root_ / "123", root_ / "self");
  const auto table = oxplatform::ReadProcessTableFrom(root_, boot, 100);
  ASSERT_TRUE(table.has_value());
  ASSERT_EQ(table->size(), 2u);
  // Entries are taken by index, so 45 must come before 123 although 123 was created first.
  const ProcessTableEntry& kernel = (*table)[0];
  EXPECT_EQ(kernel.pid, 45);
  EXPECT_EQ(kernel.command, "kworker/0:1");
  EXPECT_EQ(kernel.startTimeMicroseconds, boot);
  // A missing exe link costs the entry its path, not its place in the table.
  EXPECT_FALSE(kernel.executablePath.has_value());
  const ProcessTableEntry& app = (*table)[1];
  EXPECT_EQ(app.pid, 123);
  EXPECT_EQ(app.command, "my (odd) name");
  EXPECT_EQ(app.startTimeMicroseconds, boot + 5'250'000);
  EXPECT_EQ(app.executablePath, std::optional<std::string>("/Applications/Foo.app/Foo"));
}

TEST_F(ProcessTableTest, AFolderThatCannotBeListedIsNoTable) {
  EXPECT_FALSE(oxplatform::ReadProcessTableFrom(root_ / "missing", 0, 100).has_value());
  // An override of nullopt stands for a table that could not be read, which is different from a
  // table with no entries.
  oxplatform::OverrideProcessTableForTesting(std::nullopt);
  EXPECT_FALSE(oxplatform::ReadProcessTable().has_value());
  oxplatform::OverrideProcessTableForTesting(std::vector<ProcessTableEntry>{{7, "seven", 1, std::nullopt}});
  ASSERT_EQ(oxplatform::ReadProcessTable()->size(), 1u);
  oxplatform::ClearProcessTableOverrideForTesting();
}

TEST(ProcessStat, OnlyAWholeLineIsRead) {
  // The line begins "12 () () S". The name runs from the first "(" to the last ")", which gives ")
  // ("; stopping at the first ")" would give an empty name.
  const auto stat = oxplatform::ParseProcessStat(StatLine("12", ") (", "77"));
  ASSERT_TRUE(stat.has_value());
  EXPECT_EQ(stat->pid, 12);
  EXPECT_EQ(stat->command, ") (");
  EXPECT_EQ(stat->startTicks, 77u);
  // In turn: no text, no parentheses, an ID that is no number, a negative start time, a start time
  // with a letter after it, an unclosed name, and a negative ID.
  for (const std::string& text : {std::string(), std::string("12 name S 1"), std::string("x (a) S 1"),
                                 StatLine("12", "a", "-1"), StatLine("12", "a", "1x"), std::string("12 (a"),
                                 std::string("-3 (a) S")}) {
    EXPECT_FALSE(oxplatform::ParseProcessStat(text).has_value()) << text;
  }
}

// The machine's table holds this test's own process as /proc tells of it.
TEST(ProcessTable, TheMachinesTableHoldsThisProcess) {
  oxplatform::ClearProcessTableOverrideForTesting();
  const auto table = oxplatform::ReadProcessTable();
  ASSERT_TRUE(table.has_value());
  const auto self = std::find_if(table->begin(), table->end(),
                                 [](const ProcessTableEntry& entry) { return entry.pid == ::getpid(); });
  ASSERT_NE(self, table->end());
  std::string comm;
  // The kernel shortens long names in comm and in stat alike, so the two agree even when the test
  // program's name is cut.
  std::getline(std::ifstream("/proc/self/comm"), comm);
  EXPECT_EQ(self->command, comm);
  EXPECT_EQ(self->executablePath, fs::read_symlink("/proc/self/exe").string());
  // Taken after the table was read, so the start time cannot lie past it. The lower bound is one
  // hour: 3,600,000,000 microseconds, too many for a 32-bit int, hence the 64-bit factor.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  EXPECT_LE(self->startTimeMicroseconds, now);
  EXPECT_GT(self->startTimeMicroseconds, now - std::int64_t{3600} * 1'000'000);
}

}  // namespace

}  // namespace oxtest::process_table_test
