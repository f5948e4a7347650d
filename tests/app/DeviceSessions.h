// The world of the device-session tests as a person runs it: the lab
// (oxlab), the device (oxbrindle) and the partner (oxpartner) as processes of
// their own on a loopback block of the test's own, each with a fresh home in
// the test's folder; the device's screens page in headless Chromium, where the
// test reads the main screen and clicks the prompt's buttons as a person does.
// Screenshots are saved into the test's home and named in its output. Without
// Chromium or its driver the tests skip, under CI=true they fail.

#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <boost/asio/ip/address_v4.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/browser/BrowserStandIn.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/support/Browser.h"
#include "tests/support/BrowserMissing.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/Eventually.h"
#include "tests/support/FileBytes.h"

#include <json/json.h>
#include <zlib.h>

namespace oxtest::device_sessions_test {

using Clock = std::chrono::steady_clock;

// Bounds of steps that take seconds; a fault fails the test instead of hanging it.
constexpr std::chrono::seconds kStepLimit{90};
inline Clock::time_point Limit() { return Clock::now() + kStepLimit; }

inline const std::regex kIdLine{"^ID ([0-9]{3}( [0-9]{1,3})*)$"};
inline const std::regex kOnline{"^online$"};
inline const std::regex kScreens{"^Screens: (http://127\\.0\\.0\\.1:[0-9]+/\\?t=[0-9a-f]{32})$"};

// The browser for the whole program (the page tests' too); null when it
// cannot start.
inline Browser* SharedBrowser(std::string& error) { return Browser::Shared(error); }

// Resident memory, threads and open descriptors of a process.
struct ProcessUse {
  long rssKiB = 0;
  long threads = 0;
  long descriptors = 0;
};
inline ProcessUse UseOf(pid_t pid) {
  ProcessUse use;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) use.rssKiB = std::stol(line.substr(6));
    if (line.rfind("Threads:", 0) == 0) use.threads = std::stol(line.substr(8));
  }
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++use.descriptors;
  }
  return use;
}

// The data-id of the page's element the script picks (a function of the
// page's elements); empty when it picks none.
inline std::string PickedId(Browser& browser, const std::string& pick) {
  const Json::Value id = browser.Evaluate("(() => { const e = (" + pick + ")(); return e ? e.dataset.id : \"\"; })()");
  return id.isString() ? id.asString() : std::string();
}

// The send button: the button at the right end of the message field's row.
inline constexpr const char* kSendButton = R"(() => {
  const field = document.querySelector('[data-kind="field"][data-typing="true"]');
  if (!field) return null;
  const f = field.dataset.frame.split(",").map(Number);
  return [...document.querySelectorAll('button[data-kind="button"]')].find((b) => {
    const r = b.dataset.frame.split(",").map(Number);
    const inRow = r[1] >= f[1] - 1 && r[1] + r[3] <= f[1] + f[3] + 1;
    return inRow && r[0] >= f[0] + f[2] / 2 && r[0] + r[2] <= f[0] + f[2] + 1;
  });
})";

// The line the partner prints for a file it uploaded or downloaded: its
// name, size and CRC-32.
inline std::string SessionFileLine(const char* verb, const std::string& name, const std::string& bytes) {
  const auto crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                         static_cast<uInt>(bytes.size()));
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(crc & 0xFFFFFFFFul));
  return std::string(verb) + " " + name + " " + std::to_string(bytes.size()) + " " + hex;
}

class DeviceSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = ProgramFolder();
    ASSERT_FALSE(folder.empty()) << "oxbrindle, oxlab and oxpartner are not built beside this test program";
    home = std::filesystem::path(std::getenv("OX_HOME"));
    address = FreeLabAddress();
    ASSERT_FALSE(address.empty()) << "no loopback address with free lab ports";
    std::vector<std::string> labArguments{"--address", address, "--data", (home / "lab").string()};
    for (const std::string& option : LabOptions()) labArguments.push_back(option);
    lab = std::make_unique<ChildProgram>(folder / "oxlab", labArguments, home / "lab.err");
    ASSERT_TRUE(lab->WaitForLine(std::regex("listening on " + address), Limit())) << lab->Transcript();
  }
  void TearDown() override {
    if (HasFailure()) {
      if (browser_ && !page.empty()) Shot("failed");
      if (device) std::cout << "device:\n" << device->Transcript();
      if (lab) std::cout << "lab:\n" << lab->Transcript();
    }
    if (browser_) browser_->Open("about:blank");
    if (device) {
      device->Signal(SIGTERM);
      device->Wait(Limit());
    }
    if (lab) {
      lab->Signal(SIGTERM);
      lab->Wait(Limit());
    }
  }

  // The lab's options beyond its address and folder.
  virtual std::vector<std::string> LabOptions() const { return {}; }
  // What runs the device's or the partner's program in front of it (a
  // command and its arguments, the program's path and arguments after them);
  // nothing: the program itself.
  virtual std::vector<std::string> Launcher(const std::string& program) const {
    (void)program;
    return {};
  }
  std::unique_ptr<ChildProgram> Launch(const std::string& program, std::vector<std::string> arguments,
                                       const std::string& name) const {
    std::vector<std::string> launcher = Launcher(program);
    if (launcher.empty()) return std::make_unique<ChildProgram>(folder / program, arguments, home / (name + ".err"));
    launcher.push_back((folder / program).string());
    launcher.insert(launcher.end(), arguments.begin(), arguments.end());
    const std::string command = launcher.front();
    return std::make_unique<ChildProgram>(command, std::vector<std::string>(launcher.begin() + 1, launcher.end()),
                                          home / (name + ".err"));
  }

  // The browser, or false when it is missing: the test is then skipped,
  // naming what is missing (under CI it fails). The caller returns.
  bool NeedBrowser() {
    std::string error;
    browser_ = SharedBrowser(error);
    if (browser_) return true;
    [&error] { OX_END_WITHOUT_BROWSER(error); }();
    return false;
  }

  // The device, online at the lab: its ID as it printed it (and its page's
  // address unless headless).
  void StartDevice(std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), {"--home", (home / "device").string(), "--lab", address});
    device = Launch("oxbrindle", arguments, "device");
    ASSERT_TRUE(device->Started());
    const std::optional<std::string> idLine = device->WaitForLine(kIdLine, Limit());
    ASSERT_TRUE(idLine) << device->Transcript();
    id = idLine->substr(3);
    for (const std::string& line : device->Lines()) {
      std::smatch match;
      if (std::regex_search(line, match, kScreens)) page = match[1];
    }
    ASSERT_TRUE(device->WaitForLine(kOnline, Limit())) << device->Transcript();
    for (const std::string& line : device->Lines()) {
      std::smatch match;
      if (std::regex_search(line, match, kScreens)) page = match[1];
    }
  }

  std::unique_ptr<ChildProgram> Partner(std::vector<std::string> arguments, const std::string& name = "partner") {
    arguments.insert(arguments.begin(), {"--lab", address});
    return Launch("oxpartner", arguments, name);
  }

  bool OpenPage() {
    EXPECT_FALSE(page.empty()) << device->Transcript();
    const int status = browser_->Open(page);
    EXPECT_EQ(status, 200) << browser_->error();
    return status == 200 && browser_->WaitFor("body:not([data-updates=\"0\"])");
  }
  void Shot(const std::string& name) {
    const std::filesystem::path file = home / (name + ".png");
    EXPECT_TRUE(browser_->Screenshot(file)) << browser_->error();
    std::cout << "Screenshot: " << file.string() << "\n";
  }
  // The prompt on the page, with the partner's ID in its message.
  bool PromptShownFor(const std::string& partnerId) {
    if (!browser_->WaitText(".alert .title", "Allow remote support?")) {
      ADD_FAILURE() << "no prompt on the page: " << browser_->error();
      return false;
    }
    const std::string message = browser_->Text(".alert .message");
    EXPECT_NE(message.find(partnerId), std::string::npos) << message;
    return true;
  }
  // The button of the title (or, with `titled` false, of the selector).
  bool Click(const std::string& title, bool titled = true) {
    const std::string selector = titled ? ButtonTitled(title) + ":not([disabled])" : title;
    const bool clicked = browser_->WaitFor(selector) && browser_->Click(selector);
    EXPECT_TRUE(clicked) << "no button \"" << title << "\": " << browser_->error();
    return clicked;
  }

  // The device with its page open and a partner that asks it for remote
  // support (`launch` starts it, when given), allowed on the page; null (the
  // test has failed) when either did not come so far.
  std::unique_ptr<ChildProgram> AllowedRemoteSupportPartner(
      const std::function<std::unique_ptr<ChildProgram>()>& launch = {}) {
    StartDevice();
    if (HasFatalFailure() || !OpenPage()) return nullptr;
    auto partner = launch ? launch() : Partner({"--to", id, "--remote-support"});
    if (!PromptShownFor(AskingPartner()) || !Click("Allow")) return nullptr;
    return partner;
  }

  // A loopback address of this test's own for the profile server (two
  // trees may run such a test at once; the server chooses its port).
  static std::string FreeProfileServerAddress() {
    peers::LoopbackBlock block;
    return block.Address(9).to_string();
  }
  // The device's page at `url` the device opened, as its own browser (the
  // stand-in) reaches "localhost" on the URL's port: the profile server on
  // `profiles`.
  static peers::BrowserStandIn::Visit OpenOnTheDevice(const std::string& url, const std::string& profiles) {
    std::smatch port;
    EXPECT_TRUE(std::regex_search(url, port, std::regex("^http://localhost:([0-9]+)/"))) << url;
    peers::BrowserStandIn::Options options;
    if (port.size() > 1) options.connectTo = "localhost:" + port[1].str() + ":" + profiles + ":" + port[1].str();
    return peers::BrowserStandIn(options).Open(url);
  }

  // The partner's Wi-Fi network added (its RS 43) and the install page the
  // device opened for the user (its "open URL" line): the page's URL; empty,
  // with a failure, when the page was not opened.
  std::string InstallPageOpenedFor(ChildProgram& partner) {
    EXPECT_TRUE(partner.WaitForLine(std::regex("^RS 43 1=01000000 4=770031000000 5=66000000$"), Limit()))
        << partner.Transcript();
    const std::optional<std::string> opened = device->WaitForLine(std::regex("^open URL .*$"), Limit());
    if (!opened) {
      ADD_FAILURE() << "no install page opened: " << device->Transcript();
      return {};
    }
    const std::string url = opened->substr(std::string("open URL ").size());
    EXPECT_TRUE(std::regex_match(
        url, std::regex("^http://localhost:[0-9]+/[0-9a-f]{32}/installConfigs\\?done=Return%20to%20App$")))
        << url;
    return url;
  }

  // The device's user settings and the pasteboard file, in its home.
  std::filesystem::path PreferencesFile() const {
    return home / "device" / "Library" / "Preferences" / "com.oxbrindle.remotesupport.Settings.plist";
  }
  std::filesystem::path PasteboardFile() const { return home / "device" / "Library" / "Pasteboard.txt"; }
  std::string PasteboardText() const { return FileBytes(PasteboardFile()); }
  // Waits (bounded) for the device to write the text into its pasteboard
  // file: a file of another process, which no event announces.
  bool PasteboardBecomes(const std::string& text) const {
    const Clock::time_point until = Limit();
    while (PasteboardText() != text && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return PasteboardText() == text;
  }
  // The user's "ClipboardSync" on, in the device's preferences before it starts.
  void TurnOnClipboardSync() const {
    std::filesystem::create_directories(PreferencesFile().parent_path());
    std::ofstream(PreferencesFile())
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n\t<key>ClipboardSync</key>\n\t<integer>1</integer>\n</dict>\n</plist>\n";
  }

  // The user types `text` into the chat screen's message field (which shows
  // once the chat module has started; `titled` is the text as the field's
  // attribute selector quotes it) and taps the send button beside it.
  bool SendChatReply(const std::string& text, const std::string& titled) {
    const std::string field = "[data-kind=\"field\"][data-typing=\"true\"]";
    if (!browser_->WaitFor(field) || !browser_->Type(field, text)) {
      ADD_FAILURE() << "no message field: " << browser_->error();
      return false;
    }
    EXPECT_TRUE(browser_->WaitFor(field + "[data-title=\"" + titled + "\"]")) << browser_->error();
    const std::string send = PickedId(*browser_, kSendButton);
    if (send.empty()) {
      ADD_FAILURE() << "no send button beside the field";
      return false;
    }
    return Click("button[data-id=\"" + send + "\"]:not([disabled])", false);
  }

  // Whether a line the lab (or the device) printed so far matches.
  bool LabSaid(const std::string& pattern) const { return Said(*lab, pattern); }
  static bool Said(const ChildProgram& program, const std::string& pattern) {
    const std::regex expression(pattern);
    for (const std::string& line : program.Lines()) {
      if (std::regex_search(line, expression)) return true;
    }
    return false;
  }

  // The partner's ID as the device prints it, from its "asks" line.
  std::string AskingPartner() {
    const std::optional<std::string> asks =
        device->WaitForLine(std::regex("^partner ([0-9 ]+) asks for a session$"), Limit());
    EXPECT_TRUE(asks) << device->Transcript();
    return asks ? asks->substr(8, asks->size() - 8 - std::string(" asks for a session").size()) : std::string();
  }

  std::filesystem::path folder;
  std::filesystem::path home;
  std::string address;
  std::unique_ptr<ChildProgram> lab;
  std::unique_ptr<ChildProgram> device;
  std::string id;
  std::string page;
  Browser* browser_ = nullptr;
};

}  // namespace oxtest::device_sessions_test
