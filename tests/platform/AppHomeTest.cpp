/*
 * Checks how the application's home folder and its subfolders are found and created. The fixture
 * gives each test a scratch directory and afterwards clears the override and OX_HOME, since both
 * outlive a single test. One test walks the getters under an override; the other follows the order
 * in which sources of the root are consulted: override, OX_HOME, then XDG_DATA_HOME.
 */
#include "platform/AppHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace oxtest::app_home_test {

namespace fs = std::filesystem;
using oxplatform::AppHome;

namespace {
class AppHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    m_dir = fs::temp_directory_path() / ("ox-apphome-" + std::to_string(getpid()));
    fs::remove_all(m_dir);
  }
  void TearDown() override {
    AppHome::SetRoot({});
    unsetenv("OX_HOME");
    fs::remove_all(m_dir);
  }
  fs::path m_dir;
};
}  // namespace

TEST_F(AppHomeTest, DirectoriesAreCreatedOnFirstUse) {
  AppHome::SetRoot(m_dir / "home");
  EXPECT_FALSE(fs::exists(m_dir / "home"));
  EXPECT_EQ(AppHome::Logs(), m_dir / "home" / "Library" / "Logs");
  EXPECT_TRUE(fs::is_directory(m_dir / "home" / "Library" / "Logs"));
  EXPECT_FALSE(fs::exists(m_dir / "home" / "Documents"));

  const std::pair<fs::path (*)(), fs::path> table[] = {
      {&AppHome::Root, ""},
      {&AppHome::Documents, "Documents"},
      {&AppHome::Library, "Library"},
      {&AppHome::Preferences, fs::path("Library") / "Preferences"},
      {&AppHome::Caches, fs::path("Library") / "Caches"},
      {&AppHome::Tmp, "tmp"},
  };
  for (const auto& [get, relative] : table) {
    // Appending an empty path would add a trailing separator, and "home/" does not compare equal
    // to "home".
    const fs::path expected = relative.empty() ? m_dir / "home" : m_dir / "home" / relative;
    EXPECT_EQ(get(), expected);
    EXPECT_TRUE(fs::is_directory(expected)) << expected;
  }
  // A directory removed behind the home's back comes back on the next use.
  fs::remove_all(m_dir / "home" / "tmp");
  EXPECT_TRUE(fs::is_directory(AppHome::Tmp()));
}

TEST_F(AppHomeTest, RootFromTheEnvironment) {
  setenv("OX_HOME", (m_dir / "env").c_str(), 1);
  EXPECT_EQ(AppHome::Root(), m_dir / "env");
  // An override wins over the environment; clearing it returns to it.
  EXPECT_EQ(AppHome::SetRoot(m_dir / "override"), fs::path());
  EXPECT_EQ(AppHome::Documents(), m_dir / "override" / "Documents");
  // SetRoot returns the override it replaces, so the first call gave an empty path and this one
  // gives the first call's argument.
  EXPECT_EQ(AppHome::SetRoot({}), m_dir / "override");
  EXPECT_EQ(AppHome::Root(), m_dir / "env");

  unsetenv("OX_HOME");
  const char* oldXdg = std::getenv("XDG_DATA_HOME");
  // Copied because the setenv below may invalidate the pointer getenv returned.
  const std::string saved = oldXdg ? oldXdg : "";
  setenv("XDG_DATA_HOME", (m_dir / "xdg").c_str(), 1);
  EXPECT_EQ(AppHome::Root(), m_dir / "xdg" / "oxbrindle");
  if (oldXdg) {
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace oxtest::app_home_test
