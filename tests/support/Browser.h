#pragma once
// Debian's chromium, headless, driven through its DevTools protocol by the
// registry client that scripts/setup.sh installs (tests/support/browser/
// driver.js runs it under node). One browser for the life of the object, one
// page at a time; while a command runs, the calling thread keeps running the
// main queue (it is the tests' main thread), so that what the page sends
// reaches the toolkit. No GoogleTest here: benchmarks use it too.
#include <json/json.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace oxtest {

// The folder the set-up script installs the registry clients into:
// $OX_TOOLS_DIR, else ~/.cache/oxbrindle/tools.
std::filesystem::path ToolsDir();
// Empty when node, chromium and the driver's client are there; else what is
// missing, in words.
std::string BrowserToolsMissing();

class Browser {
 public:
  // Null, with `error` set, when the browser does not start.
  static std::unique_ptr<Browser> Start(std::string& error);
  // One browser for the whole test program, started on first use (every
  // fixture of the program takes this one: each start costs the browser's
  // and the driver's start-up); null, with `error` set, when it does not
  // start.
  static Browser* Shared(std::string& error);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  struct Reply {
    bool ok = false;
    Json::Value value;
    std::string error;
  };
  // Sends the command ({"cmd": ..., ...}) and waits for its answer; the late
  // answer of an earlier command that ran out of time is passed over. The
  // limit is above the driver's own for a page action.
  Reply Call(const Json::Value& command, std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // A new page at the address: the HTTP status (0 when none came).
  int Open(const std::string& url);
  // The element shows the text exactly (waits for it); false with `error`.
  bool WaitText(const std::string& selector, const std::string& text);
  bool WaitFor(const std::string& selector);
  bool Click(const std::string& selector);
  // A click event on the element as it is, without waiting for it to be
  // clickable.
  bool ClickNow(const std::string& selector);
  // Types the text into the element as a person does, key by key.
  bool Type(const std::string& selector, const std::string& text);
  std::string Text(const std::string& selector);
  std::string Style(const std::string& selector, const std::string& property);
  std::string Attribute(const std::string& selector, const std::string& name);
  int Count(const std::string& selector);
  Json::Value Evaluate(const std::string& script);
  // Saves a PNG of the page; false with `error`.
  bool Screenshot(const std::filesystem::path& file);
  // The last command's error.
  const std::string& error() const { return error_; }

 private:
  Browser() = default;
  bool ReadLine(std::string& line, std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
  std::string error_;
  // The id of the last command sent; each answer carries its command's.
  Json::UInt64 lastId_ = 0;
};

// The selector of a tappable element (button or alert action) with the title.
std::string ButtonTitled(const std::string& title);
// The selector of an element of the kind ("label", "button", ...) that shows
// the text.
std::string ElementShowing(const std::string& kind, const std::string& text);

}  // namespace oxtest
