/*
 * Checks that two requests for the instance yield one object, built once, and that a manager
 * answers zero for both the session id and the lock state. Both tests read the manager's log lines
 * through a LogCapture, so the log level is set to 100 before the calls whose lines are counted.
 */
#include "app/sessions/WindowsSessionStateManager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "tests/support/LogCapture.h"

namespace oxtest::windows_session_state_manager_test {

using oxshared::WindowsSessionStateManager;

// The lines at the level that match the pattern.
int Count(const LogCapture& log, int level, const std::string& pattern) {
  int count = 0;
  for (const auto& [lineLevel, text] : log.Lines()) {
    // The condition adds 1 or 0. regex_match must fit the whole line, so a pattern for a part of
    // it counts nothing.
    count += lineLevel == level && std::regex_match(oxhelper::WStringToString(text), std::regex(pattern));
  }
  return count;
}

// In a process of its own: the instance is made by the first use only.
TEST(WindowsSessionStateManagerTest, OneInstanceMadeOnFirstUseWhichTellsItsState) {
  // This style starts the program anew for the child, so no earlier use in this process can have
  // made the instance.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        oxhelper::SetLogLevel(100);
        LogCapture log;
        const auto first = WindowsSessionStateManager::GetInstance();
        const auto second = WindowsSessionStateManager::GetInstance();
        const int made = Count(log, 100, "WindowsSessionStateManager\\(0x[0-9a-f]+\\) state 0");
        std::fprintf(stderr, "same %d, made %d\n", first == second, made);
        std::_Exit(first && first == second && made == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "same 1, made 1");
}

TEST(WindowsSessionStateManagerTest, TheSessionIsZeroAndItsLockStateUnknownAtEveryQuestion) {
  // The level outlives the test, so it is put back at the end.
  const int level = oxhelper::GetLogLevel();
  oxhelper::SetLogLevel(100);
  WindowsSessionStateManager manager;
  LogCapture log;
  EXPECT_EQ(manager.GetWindowsSessionId(), 0);
  EXPECT_EQ(manager.getWindowsSessionLocked(), 0);
  EXPECT_EQ(manager.getWindowsSessionLocked(), 0);
  // Two questions give two warnings: asking again doesn't silence it.
  EXPECT_EQ(Count(log, 300, "getWindowsSessionLocked\\(0x[0-9a-f]+\\): locking state unknown\\."), 2);
  // The answer's line ends with a blank.
  EXPECT_EQ(Count(log, 100, "getWindowsSessionLocked\\(0x[0-9a-f]+\\) = 0 "), 2);
  oxhelper::SetLogLevel(level);
}

}  // namespace oxtest::windows_session_state_manager_test
