#pragma once
// A test of the screens page: the test's thread is the main thread (a
// UiDriver), the page server runs on an I/O service of the fixture's own
// with one thread, and one headless browser serves every test of the program.
// Without the browser tools a test skips, except under CI (CI=true), where
// it fails. A test that fails saves a screenshot into its scratch folder and
// names it; Shot() saves one on purpose.
//
// What a test of a whole scenario needs: start the application's objects
// (their windows come up on the main thread), OpenPage(), then wait for a
// button by its title and click it (ClickButton), as a person would.
#include "platform/ui/ScreenServer.h"
#include "tests/support/Browser.h"
#include "tests/support/UiDriver.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace oxtest {

class ScreenPageTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The test's scratch folder (its own application home).
  static std::filesystem::path Scratch();

  // Opens the page with its token and waits for the first description:
  // false (and a failure) when it does not come.
  bool OpenPage();
  // Saves a PNG of the page as <name>.png in the scratch folder; the path.
  std::filesystem::path Shot(const std::string& name);
  // Waits for the tappable element (button, bar item or alert action) with
  // the title and clicks it.
  bool ClickButton(const std::string& title);
  // Waits until an element of the kind shows the text.
  bool WaitShown(const std::string& kind, const std::string& text);

  UiDriver ui;
  boost::asio::io_context service;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::thread serviceThread;
  std::shared_ptr<oxplatform::ScreenServer> server;
  Browser* browser = nullptr;
};

}  // namespace oxtest
