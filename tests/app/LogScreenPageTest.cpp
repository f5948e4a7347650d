// The log viewer in the running device as a person uses it: oxbrindle as a
// process of its own (its master an address of the test's loopback block
// where nothing listens), its screens page in headless Chromium, where the
// test opens the log from the main screen and reads it. Without Chromium or
// its driver the test skips, under CI=true it fails.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/ProgramPageSteps.h"
#include "tests/support/Browser.h"
#include "tests/support/BrowserMissing.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/FileBytes.h"

namespace oxtest::log_screen_page_test {

namespace {

namespace fs = std::filesystem;
using program_page::Clock;
using program_page::kScreens;
using program_page::Limit;

}  // namespace

TEST(LogScreenPageTest, APersonOpensTheLogOnThePageAndReadsItUpToItsLastLine) {
  std::string error;
  Browser* browser = Browser::Shared(error);
  if (!browser) OX_END_WITHOUT_BROWSER(error);
  const fs::path folder = ProgramFolder();
  ASSERT_FALSE(folder.empty()) << "oxbrindle is not built beside this test program";
  const fs::path home = fs::path(std::getenv("OX_HOME"));
  const std::string master = FreeLabAddress();
  ASSERT_FALSE(master.empty()) << "no loopback address with a free master port";
  ChildProgram device(folder / "oxbrindle", {"--home", (home / "device").string(), "--master", master},
                      home / "device.err");
  ASSERT_TRUE(device.Started());
  const auto screens = device.WaitForLine(kScreens, Limit());
  ASSERT_TRUE(screens) << device.Transcript();
  std::smatch match;
  ASSERT_TRUE(std::regex_search(*screens, match, kScreens));
  const std::string page = match[1];

  const auto finish = [&] {
    if (::testing::Test::HasFailure()) {
      const fs::path shot = home / "failed.png";
      if (browser->Screenshot(shot)) std::cout << "Screenshot: " << shot.string() << "\n";
      std::cout << "device:\n" << device.Transcript();
    }
    browser->Open("about:blank");
    device.Signal(SIGTERM);
    EXPECT_EQ(device.Wait(Limit()), 0) << device.Transcript();
  };
  ASSERT_EQ(browser->Open(page), 200) << browser->error();
  const std::string logButton = ButtonTitled("Log files") + ":not([disabled])";
  if (!browser->WaitFor(logButton) || !browser->Click(logButton)) {
    ADD_FAILURE() << "no Log files button: " << browser->error();
    return finish();
  }
  const std::string web = "[data-kind=\"web\"]";
  EXPECT_TRUE(browser->WaitFor(web)) << browser->error();
  EXPECT_TRUE(browser->WaitFor(ElementShowing("bar", "Log files"))) << browser->error();
  const std::string shown = browser->Text(web);
  // The log as it was when the page was made: the file begins with it, up to
  // a whole last line.
  std::string log;
  for (const auto& entry : fs::directory_iterator(home / "device" / "Library" / "Logs" / "Oxbrindle")) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 12 && name.compare(name.size() - 12, 12, "_Logfile.log") == 0) log = FileBytes(entry.path());
  }
  EXPECT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), '\n') << shown;
  EXPECT_EQ(log.compare(0, shown.size(), shown), 0) << "the page shows:\n" << shown << "\nthe log holds:\n" << log;
  const fs::path shot = home / "log-screen.png";
  EXPECT_TRUE(browser->Screenshot(shot)) << browser->error();
  std::cout << "Screenshot: " << shot.string() << "\n";

  // The jump button takes the page to the log's end.
  const std::string jump = "button[data-kind=\"button\"][data-frame$=\",44,44\"]:not([disabled])";
  EXPECT_TRUE(browser->WaitFor(jump) && browser->Click(jump)) << browser->error();
  EXPECT_TRUE(browser->WaitFor("[data-kind=\"web\"][data-anchor=\"EndOfPage\"]")) << browser->error();
  finish();
}

}  // namespace oxtest::log_screen_page_test
