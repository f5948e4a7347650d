// The document screen in the running device as a person uses it: oxbrindle
// as a process of its own with "notes.txt" in its Documents, its screens
// page in headless Chromium, where the test opens Files from the main
// screen, taps the file, reads it as plain text under its name, mails it
// and hands it to another application. Without Chromium or its driver the
// test skips, under CI=true it fails.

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

#include "tests/app/ProgramPageSteps.h"
#include "tests/support/Browser.h"
#include "tests/support/BrowserMissing.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/FileBytes.h"

namespace oxtest::document_screen_page_test {

namespace {

namespace fs = std::filesystem;
using program_page::Clock;
using program_page::kScreens;
using program_page::Limit;

}  // namespace

TEST(DocumentScreenPageTest, APersonOpensATextFileMailsItAndHandsItOn) {
  std::string error;
  Browser* browser = Browser::Shared(error);
  if (!browser) OX_END_WITHOUT_BROWSER(error);
  const fs::path folder = ProgramFolder();
  ASSERT_FALSE(folder.empty()) << "oxbrindle is not built beside this test program";
  const fs::path home = fs::path(std::getenv("OX_HOME")) / "device";
  fs::create_directories(home / "Documents");
  std::ofstream(home / "Documents" / "notes.txt", std::ios::binary) << "<b>x</b>";
  const std::string master = FreeLabAddress();
  ASSERT_FALSE(master.empty()) << "no loopback address with a free master port";
  ChildProgram device(folder / "oxbrindle", {"--home", home.string(), "--master", master},
                      home.parent_path() / "device.err");
  ASSERT_TRUE(device.Started());
  const auto screens = device.WaitForLine(kScreens, Limit());
  ASSERT_TRUE(screens) << device.Transcript();
  std::smatch match;
  ASSERT_TRUE(std::regex_search(*screens, match, kScreens));
  const std::string page = match[1];

  const auto finish = [&] {
    if (::testing::Test::HasFailure()) {
      const fs::path shot = home.parent_path() / "failed.png";
      if (browser->Screenshot(shot)) std::cout << "Screenshot: " << shot.string() << "\n";
      std::cout << "device:\n" << device.Transcript();
    }
    browser->Open("about:blank");
    device.Signal(SIGTERM);
    EXPECT_EQ(device.Wait(Limit()), 0) << device.Transcript();
  };
  const auto step = [&](const std::string& what, bool done) {
    if (!done) ADD_FAILURE() << what << ": " << browser->error();
    return done;
  };
  const auto tap = [&](const std::string& what, const std::string& selector) {
    return step(what, browser->WaitFor(selector) && browser->Click(selector));
  };
  ASSERT_EQ(browser->Open(page), 200) << browser->error();
  if (!tap("the action button", ButtonTitled("Action")) || !tap("Files", ButtonTitled("Files")) ||
      !tap("the file's row", ElementShowing("cell", "notes.txt")) ||
      !step("the document screen", browser->WaitFor(ElementShowing("bar", "notes.txt")))) {
    return finish();
  }
  const std::string web = "[data-kind=\"web\"]";
  EXPECT_TRUE(browser->WaitFor(web)) << browser->error();
  EXPECT_EQ(browser->Text(web), "<b>x</b>");
  const fs::path shot = home.parent_path() / "document-screen.png";
  EXPECT_TRUE(browser->Screenshot(shot)) << browser->error();
  std::cout << "Screenshot: " << shot.string() << "\n";

  // Mailed: the outbox holds the mail with the file as its attachment.
  if (!tap("the actions", ButtonTitled("Action")) || !tap("Send by e-mail", ButtonTitled("Send by e-mail")) ||
      !tap("Send", ButtonTitled("Send"))) {
    return finish();
  }
  // The composer writes the mail as it is sent, then leaves the screen.
  EXPECT_TRUE(browser->WaitFor(ElementShowing("bar", "notes.txt"))) << browser->error();
  const fs::path mail = home / "Outbox" / "0001-sent" / "mail.txt";
  EXPECT_NE(FileBytes(mail).find("Attachment: notes.txt; unknown"), std::string::npos) << FileBytes(mail);

  // Handed on: the program opens the file's address.
  if (!tap("the actions again", ButtonTitled("Action")) || !tap("Open in", ButtonTitled("Open in\xE2\x80\xA6"))) {
    return finish();
  }
  const std::regex opened{"^open URL file://.*/Documents/notes\\.txt$"};
  EXPECT_TRUE(device.WaitForLine(opened, Limit())) << device.Transcript();
  finish();
}

}  // namespace oxtest::document_screen_page_test
