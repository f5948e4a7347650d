// The options screen in the running device as a person uses it: the lab
// (oxlab, with a configuration file that holds the console addresses of
// feature 9) and the device (oxbrindle --lab) as processes of their own, the
// device's screens page in headless Chromium. Once the ID shows, the test
// opens Options from the main screen's menu, reads the ID, turns UDP over,
// opens the legal notices and the log file. Without Chromium or its driver
// the test skips, under CI=true it fails.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "tests/app/ProgramPageSteps.h"
#include "tests/support/Browser.h"
#include "tests/support/BrowserMissing.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/SourceTree.h"
#include "tests/support/FileBytes.h"

namespace oxtest::options_screen_page_test {

namespace {

namespace fs = std::filesystem;
using program_page::Clock;
using program_page::kScreens;
using program_page::Limit;
const std::regex kId{"^ID ([0-9]{3}( [0-9]{1,3})*)$"};
const std::regex kAsks{"configuration: [0-9]+ asks for features \\{([0-9,]+)\\}"};

// A page record of the console addresses (class 52, type 1 {0: key,
// 1: address}) with its length in front, as hexadecimal digits.
std::string PageRecordHex(const std::string& key, const std::string& address) {
  oxhelper::BCommand record(1, 52, nullptr);
  record.AddParamStringA(0, key);
  record.AddParamStringA(1, address);
  const oxhelper::ByteArrayTuple bytes = record.Serialize();
  std::string wire;
  for (int i = 0; i < 4; ++i) wire += static_cast<char>((bytes.first >> (8 * i)) & 0xFF);
  wire.append(reinterpret_cast<const char*>(bytes.second.get()), bytes.first);
  std::string hex;
  for (const unsigned char c : wire) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", c);
    hex += digits;
  }
  return hex;
}

// The first line read so far that matches, else the next one that does.
std::optional<std::string> Find(ChildProgram& child, const std::regex& pattern) {
  for (const std::string& line : child.Lines()) {
    if (std::regex_search(line, pattern)) return line;
  }
  return child.WaitForLine(pattern, Limit());
}

}  // namespace

TEST(OptionsScreenPageTest, APersonReadsTheIdTurnsUdpOverAndOpensTheLegalNoticesAndTheLog) {
  std::string error;
  Browser* browser = Browser::Shared(error);
  if (!browser) OX_END_WITHOUT_BROWSER(error);
  const fs::path folder = ProgramFolder();
  ASSERT_FALSE(folder.empty()) << "oxbrindle and oxlab are not built beside this test program";
  const fs::path home = fs::path(std::getenv("OX_HOME"));
  const std::string address = FreeLabAddress();
  ASSERT_FALSE(address.empty()) << "no loopback address with free ports 5937 and 5938";
  const fs::path configuration = home / "configuration";
  {
    std::ofstream file(configuration);
    file << "# feature 9: the web console's pages and its log-on path\n"
         << "9 1 hex " << PageRecordHex("Console_MainPage", "main") << PageRecordHex("Console_ServiceQueue", "queue")
         << "\n9 2 text Account/LogOnWithToken?\n";
  }
  ChildProgram lab(folder / "oxlab",
                   {"--address", address, "--data", (home / "lab").string(), "--configuration", configuration.string()},
                   home / "lab.err");
  ASSERT_TRUE(lab.Started());
  ASSERT_TRUE(lab.WaitForLine(std::regex("listening on " + address), Limit())) << lab.Transcript();
  ChildProgram device(folder / "oxbrindle", {"--home", (home / "device").string(), "--lab", address},
                      home / "device.err");
  ASSERT_TRUE(device.Started());
  const auto screens = Find(device, kScreens);
  ASSERT_TRUE(screens) << device.Transcript();
  std::smatch match;
  ASSERT_TRUE(std::regex_search(*screens, match, kScreens));
  const std::string page = match[1];
  const auto idLine = Find(device, kId);
  ASSERT_TRUE(idLine) << device.Transcript();
  std::string id = idLine->substr(3);
  id.erase(std::remove(id.begin(), id.end(), ' '), id.end());

  // The device asks the lab for the console addresses too.
  const auto asks = lab.WaitForLine(kAsks, Limit());
  ASSERT_TRUE(asks) << lab.Transcript();
  ASSERT_TRUE(std::regex_search(*asks, match, kAsks));
  const std::string features = "," + std::string(match[1]) + ",";
  EXPECT_NE(features.find(",9,"), std::string::npos) << *asks;

  const auto finish = [&] {
    if (::testing::Test::HasFailure()) {
      const fs::path shot = home / "failed.png";
      if (browser->Screenshot(shot)) std::cout << "Screenshot: " << shot.string() << "\n";
      std::cout << "device:\n" << device.Transcript() << "lab:\n" << lab.Transcript();
    }
    browser->Open("about:blank");
    device.Signal(SIGTERM);
    EXPECT_EQ(device.Wait(Limit()), 0) << device.Transcript();
    lab.Signal(SIGTERM);
    EXPECT_EQ(lab.Wait(Limit()), 0) << lab.Transcript();
  };
  ASSERT_EQ(browser->Open(page), 200) << browser->error();
  // The main screen shows the ID before Options is opened.
  const auto step = [&](const std::string& what, bool done) {
    if (!done) ADD_FAILURE() << what << ": " << browser->error();
    return done;
  };
  if (!step("the action button", browser->WaitFor(ButtonTitled("Action")) && browser->Click(ButtonTitled("Action"))) ||
      !step("Options", browser->WaitFor(ButtonTitled("Options")) && browser->Click(ButtonTitled("Options"))) ||
      !step("the options screen", browser->WaitFor(ElementShowing("bar", "Options")))) {
    return finish();
  }
  EXPECT_TRUE(browser->WaitFor(ElementShowing("label", "Version"))) << browser->error();
  EXPECT_TRUE(browser->WaitFor(ElementShowing("label", "Your ID"))) << browser->error();
  EXPECT_TRUE(browser->WaitFor(ElementShowing("label", id))) << "the ID without blanks: " << id << " " << browser->error();
  EXPECT_TRUE(browser->WaitFor(ElementShowing("label", "Use UDP"))) << browser->error();

  // The switch shows the other state once tapped.
  const std::string toggle = "button[data-kind=\"switch\"]";
  if (!step("the UDP switch", browser->WaitFor(toggle))) return finish();
  const std::string before = browser->Attribute(toggle, "data-on");
  const std::string after = before == "true" ? "false" : "true";
  EXPECT_TRUE(browser->Click(toggle)) << browser->error();
  EXPECT_TRUE(browser->WaitFor(toggle + "[data-on=\"" + after + "\"]")) << "was " << before << " " << browser->error();

  // The legal notices: the start of the resource's text.
  if (!step("Legal notices", browser->Click(ButtonTitled("Legal notices"))) ||
      !step("the legal notices' page", browser->WaitFor(ElementShowing("bar", "Legal notices")))) {
    return finish();
  }
  const std::string web = "[data-kind=\"web\"]";
  EXPECT_TRUE(browser->WaitFor(web)) << browser->error();
  const std::string legal = FileBytes(SourceDir() / "resources" / "copyright.txt");
  const std::string shown = browser->Text(web);
  ASSERT_FALSE(legal.empty()) << "no resources/copyright.txt in the source tree";
  const std::string start = legal.substr(0, legal.find('\n'));
  EXPECT_EQ(shown.compare(0, start.size(), start), 0) << shown;
  const fs::path legalShot = home / "legal-notices.png";
  EXPECT_TRUE(browser->Screenshot(legalShot)) << browser->error();
  std::cout << "Screenshot: " << legalShot.string() << "\n";

  // Back to the options, then the log file.
  if (!step("back", browser->Click(ButtonTitled("Options"))) ||
      !step("Log files", browser->WaitFor(ButtonTitled("Log files")) && browser->Click(ButtonTitled("Log files")))) {
    return finish();
  }
  EXPECT_TRUE(browser->WaitFor(ElementShowing("bar", "Log files"))) << browser->error();
  EXPECT_TRUE(browser->WaitFor(web)) << browser->error();
  EXPECT_FALSE(browser->Text(web).empty());
  finish();
}

}  // namespace oxtest::options_screen_page_test
