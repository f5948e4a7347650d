/*
 * Serves the page from an I/O thread of the fixture's own and drives the shared browser against
 * it. SetUp has to provide browser and server before the page helpers use them. The helpers record
 * a miss as a non-fatal failure and, except for Shot, also return it, so a test can stop early.
 */
#include "tests/support/ScreenPageFixture.h"

#include "tests/support/BrowserMissing.h"

#include <cstdlib>
#include <iostream>

namespace oxtest {

std::filesystem::path ScreenPageTest::Scratch() {
  const char* home = std::getenv("OX_HOME");
  return home && *home ? std::filesystem::path(home) : std::filesystem::temp_directory_path();
}

void ScreenPageTest::SetUp() {
  std::string missing;
  browser = Browser::Shared(missing);
  if (!browser) OX_END_WITHOUT_BROWSER(missing);
  // The guard comes before the thread: without pending work, run() would return at once.
  work.emplace(service.get_executor());
  serviceThread = std::thread([this] { service.run(); });
  std::string error;
  server = oxplatform::ScreenServer::Start(service, 0, &error);
  ASSERT_TRUE(server) << error;
}

void ScreenPageTest::TearDown() {
  // Taken before the page is left below, or the picture would show about:blank.
  if (browser && HasFailure()) {
    const auto file = Scratch() / "failed.png";
    if (browser->Screenshot(file)) std::cout << "Screenshot of the page: " << file.string() << "\n";
  }
  if (browser) browser->Call([] {
    Json::Value command;
    command["cmd"] = "open";
    command["url"] = "about:blank";
    return command;
  }());
  if (server) server->Stop();
  server.reset();
  // Without this release run() would keep waiting for work and the join would never return.
  work.reset();
  if (serviceThread.joinable()) serviceThread.join();
  ui.Pump();
}

bool ScreenPageTest::OpenPage() {
  const int status = browser->Open(server->address());
  EXPECT_EQ(status, 200) << browser->error();
  const bool described = browser->WaitFor("body:not([data-updates=\"0\"])");
  EXPECT_TRUE(described) << "the page got no description: " << browser->error();
  return status == 200 && described;
}

std::filesystem::path ScreenPageTest::Shot(const std::string& name) {
  const auto file = Scratch() / (name + ".png");
  EXPECT_TRUE(browser->Screenshot(file)) << browser->error();
  std::cout << "Screenshot: " << file.string() << "\n";
  return file;
}

bool ScreenPageTest::ClickButton(const std::string& title) {
  // Waiting on the enabled state lets a button that starts disabled become clickable first.
  const std::string selector = ButtonTitled(title) + ":not([disabled])";
  const bool clicked = browser->WaitFor(selector) && browser->Click(selector);
  EXPECT_TRUE(clicked) << "no button \"" << title << "\" to click: " << browser->error();
  return clicked;
}

bool ScreenPageTest::WaitShown(const std::string& kind, const std::string& text) {
  const bool shown = browser->WaitFor(ElementShowing(kind, text));
  EXPECT_TRUE(shown) << "no " << kind << " shows \"" << text << "\": " << browser->error();
  return shown;
}

}  // namespace oxtest
