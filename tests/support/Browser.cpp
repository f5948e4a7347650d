/*
 * Drives a real browser for tests through a node child process running driver.js, one JSON object
 * per line in each direction over a pair of pipes. Start checks the tools, spawns the driver and
 * waits for its ready line; after that the page operations build a command and go through Call,
 * which tags it with an id, writes it and reads lines until the answer with that id arrives.
 * ReadLine does the waiting and, on the main thread, keeps the main queue and window layout
 * running meanwhile. The destructor ends the driver by closing its input. The selector helpers at
 * the end build attribute selectors for these operations.
 */
#include "tests/support/Browser.h"

#include "platform/MainQueue.h"
#include "platform/ui/Window.h"
#include "tests/support/SourceTree.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace oxtest {
namespace {

// The name goes into the shell command unquoted, so pass only plain program names. A shell is
// needed because command is a shell builtin.
bool OnPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Chromium() {
  const char* given = std::getenv("OX_CHROMIUM");
  return given && *given ? given : "/usr/bin/chromium";
}

// What the main thread owes the page while the test waits for the browser.
void RunMainQueueAndLayout() {
  // Stops at the first call that returns 0. The cap of 100 rounds keeps work that goes on queueing
  // more work from holding ReadLine past its deadline.
  for (int round = 0; round < 100 && oxplatform::RunMainQueueUntilIdle() > 0; ++round) {
  }
  for (const auto& window : oxplatform::Window::windows()) window->layoutIfNeeded();
}

// Makes a double-quoted string for a selector: a"b becomes "a\"b", so a quote or backslash in a
// title cannot end the string early.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::filesystem::path ToolsDir() {
  if (const char* given = std::getenv("OX_TOOLS_DIR"); given && *given) return given;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / ".cache" / "oxbrindle" / "tools";
}

std::string BrowserToolsMissing() {
  std::string missing;
  if (!OnPath("node")) missing += "node; ";
  if (::access(Chromium().c_str(), X_OK) != 0) missing += Chromium() + "; ";
  if (!std::filesystem::exists(ToolsDir() / "node_modules" / "playwright-core" / "package.json")) {
    missing += "playwright-core in " + ToolsDir().string() + "; ";
  }
  if (!missing.empty()) missing += "scripts/setup.sh installs them";
  return missing;
}

std::unique_ptr<Browser> Browser::Start(std::string& error) {
  error = BrowserToolsMissing();
  if (!error.empty()) return nullptr;
  int toChild[2];
  int fromChild[2];
  // Close-on-exec keeps the child from inheriting the parent's pipe ends. If it held the write end
  // of its own input, it would not see end of file when the destructor closes in_. The dup2 copies
  // on stdin and stdout do not carry the flag.
  if (::pipe2(toChild, O_CLOEXEC) != 0) {
    error = "no pipe";
    return nullptr;
  }
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    error = "no pipe";
    return nullptr;
  }
  const std::string script = (SourceDir() / "tests" / "support" / "browser" / "driver.js").string();
  std::vector<char*> argv{const_cast<char*>("node"), const_cast<char*>(script.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  // Made before the spawn so that every later return leaves the pipes and the process to the
  // destructor.
  std::unique_ptr<Browser> browser(new Browser());
  const int spawned = posix_spawnp(&browser->pid_, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  browser->in_ = toChild[1];
  browser->out_ = fromChild[0];
  if (spawned != 0) {
    // A failed spawn leaves the pid unspecified, and the destructor would wait for and kill
    // whatever it named.
    browser->pid_ = -1;
    error = "node could not be started";
    return nullptr;
  }
  std::string line;
  // The browser's start is the slowest step: on two cores shared with other
  // work it took more than a minute. The launcher's own limit is three.
  if (!browser->ReadLine(line, std::chrono::seconds(200))) {
    error = "the browser driver did not answer: " + browser->error_;
    return nullptr;
  }
  Json::Value ready;
  if (!Json::Reader().parse(line, ready) || !ready["ok"].asBool()) {
    error = "the browser did not start: " + line;
    return nullptr;
  }
  return browser;
}

// Waits up to 500 times 10 ms, about five seconds, for the driver to leave by itself, then kills
// and reaps it. The output pipe closes last, so the driver can still write while it shuts down.
Browser::~Browser() {
  if (in_ >= 0) ::close(in_);  // the driver closes the browser at the end of its input
  if (pid_ > 0) {
    for (int waited = 0; waited < 500; ++waited) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      ::usleep(10 * 1000);
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  if (out_ >= 0) ::close(out_);
}

// Bytes after the newline stay in buffered_ for the next call. The buffer is checked before the
// deadline, so a line already there is returned even with a timeout of 0.
bool Browser::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      error_ = "no answer in time";
      return false;
    }
    if (oxplatform::IsMainThread()) RunMainQueueAndLayout();
    pollfd ready{out_, POLLIN, 0};
    // The short 2 ms wait brings the loop back to the main queue quickly; a timeout or an
    // interrupted poll just goes round again.
    const int polled = ::poll(&ready, 1, 2);
    if (polled < 0 && errno != EINTR) {
      error_ = "the driver's pipe failed";
      return false;
    }
    if (polled > 0) {
      char chunk[4096];
      const ssize_t got = ::read(out_, chunk, sizeof chunk);
      // 0 is end of file: the driver closed its output.
      if (got <= 0) {
        error_ = "the driver ended";
        return false;
      }
      buffered_.append(chunk, static_cast<size_t>(got));
    }
  }
}

Browser::Reply Browser::Call(const Json::Value& command, std::chrono::milliseconds timeout) {
  Reply reply;
  Json::Value tagged = command;
  const Json::UInt64 id = ++lastId_;
  tagged["id"] = id;
  Json::StreamWriterBuilder writer;
  // No indentation keeps the JSON on one line, as the newline marks the end of a command.
  writer["indentation"] = "";
  const std::string line = Json::writeString(writer, tagged) + "\n";
  // A pipe may take only part of the line, so the rest is written from where it stopped.
  for (size_t written = 0; written < line.size();) {
    const ssize_t n = ::write(in_, line.data() + written, line.size() - written);
    if (n <= 0) {
      reply.error = error_ = "the driver does not take commands";
      return reply;
    }
    written += static_cast<size_t>(n);
  }
  // One deadline covers all lines read here, so skipped late answers do not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Json::Value parsed;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    std::string answer;
    if (!ReadLine(answer, std::max(left, std::chrono::milliseconds(0)))) {
      reply.error = error_;
      return reply;
    }
    if (!Json::Reader().parse(answer, parsed) || !parsed.isObject()) {
      reply.error = error_ = "the driver answered no JSON: " + answer;
      return reply;
    }
    // An answer to a command given up on earlier comes late: not ours.
    if (parsed["id"].isUInt64() && parsed["id"].asUInt64() == id) break;
  }
  // The types are checked first because jsoncpp throws when a value cannot be converted.
  reply.ok = parsed["ok"].isBool() && parsed["ok"].asBool();
  reply.value = parsed["value"];
  reply.error = parsed["error"].isString() ? parsed["error"].asString() : std::string();
  error_ = reply.ok ? std::string() : command["cmd"].asString() + ": " + reply.error;
  return reply;
}

namespace {
Json::Value Command(const std::string& name) {
  Json::Value command;
  command["cmd"] = name;
  return command;
}
Json::Value Command(const std::string& name, const std::string& selector) {
  Json::Value command = Command(name);
  command["selector"] = selector;
  return command;
}
}  // namespace

// Gives the driver's integer, or 0 when the command failed or answered something else.
int Browser::Open(const std::string& url) {
  Json::Value command = Command("open");
  command["url"] = url;
  const Reply reply = Call(command);
  return reply.ok && reply.value.isInt() ? reply.value.asInt() : 0;
}

bool Browser::WaitText(const std::string& selector, const std::string& text) {
  Json::Value command = Command("waitText", selector);
  command["text"] = text;
  return Call(command).ok;
}

bool Browser::WaitFor(const std::string& selector) { return Call(Command("waitFor", selector)).ok; }
bool Browser::Click(const std::string& selector) { return Call(Command("click", selector)).ok; }
bool Browser::ClickNow(const std::string& selector) { return Call(Command("clickNow", selector)).ok; }

// Empty both for a failed command and for an element without text.
std::string Browser::Text(const std::string& selector) {
  const Reply reply = Call(Command("text", selector));
  return reply.ok && reply.value.isString() ? reply.value.asString() : std::string();
}

std::string Browser::Style(const std::string& selector, const std::string& property) {
  Json::Value command = Command("style", selector);
  command["property"] = property;
  const Reply reply = Call(command);
  return reply.ok && reply.value.isString() ? reply.value.asString() : std::string();
}

std::string Browser::Attribute(const std::string& selector, const std::string& name) {
  Json::Value command = Command("attribute", selector);
  command["name"] = name;
  const Reply reply = Call(command);
  return reply.ok && reply.value.isString() ? reply.value.asString() : std::string();
}

// The start is tried once, on the first call. If it fails, later calls return null with the same
// error.
Browser* Browser::Shared(std::string& error) {
  static std::string startError;
  static std::unique_ptr<Browser> browser = Start(startError);  // ends with the program
  error = startError;
  return browser.get();
}

bool Browser::Type(const std::string& selector, const std::string& text) {
  Json::Value command = Command("type", selector);
  command["text"] = text;
  return Call(command).ok;
}

// -1 means the count failed, which keeps it apart from 0 matches.
int Browser::Count(const std::string& selector) {
  const Reply reply = Call(Command("count", selector));
  return reply.ok && reply.value.isInt() ? reply.value.asInt() : -1;
}

// The value is null when no answer came.
Json::Value Browser::Evaluate(const std::string& script) {
  Json::Value command = Command("evaluate");
  command["script"] = script;
  return Call(command).value;
}

bool Browser::Screenshot(const std::filesystem::path& file) {
  Json::Value command = Command("screenshot");
  command["file"] = file.string();
  return Call(command).ok;
}

std::string ButtonTitled(const std::string& title) { return "button[data-title=" + Quoted(title) + "]"; }

// Kind label and text Hi give [data-kind="label"][data-title="Hi"]; both attributes must match
// exactly.
std::string ElementShowing(const std::string& kind, const std::string& text) {
  return "[data-kind=" + Quoted(kind) + "][data-title=" + Quoted(text) + "]";
}

}  // namespace oxtest
