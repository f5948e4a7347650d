// A partner's session with the device as a person runs it, in the world of
// DeviceSessions.h: prompts, remote support, chat, clipboard, the roads over
// HTTP and UDP, and what sessions leave behind.

#include "tests/app/DeviceSessions.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <boost/asio/ip/address_v4.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/browser/BrowserStandIn.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/support/Browser.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/Eventually.h"
#include "tests/support/RequiredTool.h"

#include <json/json.h>

namespace oxtest::device_sessions_test {

namespace {

// Without the browser a browser-driven test does not count as passed: it is
// skipped, naming what is missing, and under CI it fails. This program runs
// one such test again in a process of its own, its browser named where none is.
TEST(DeviceSessionsWithoutBrowser, ATestThatNeedsTheBrowserIsSkippedNamingItOrFailsUnderCi) {
  const std::string missing = "/nonexistent/chromium-for-this-test";
  struct Case {
    const char* ci;
    const char* result;
  };
  for (const Case c : {Case{"", "[  SKIPPED ] DeviceSessions.ThePromptOnThePageAllowsOrCancelsThePartner"},
                       Case{"CI=true", "[  FAILED  ] DeviceSessions.ThePromptOnThePageAllowsOrCancelsThePartner"}}) {
    SCOPED_TRACE(c.ci);
    const std::string output = ToolOutput(
        "env -u CI -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX -u GTEST_SHUFFLE " + std::string(c.ci) +
        " OX_CHROMIUM=" + missing + " /proc/" + std::to_string(::getpid()) +
        "/exe --gtest_filter=DeviceSessions.ThePromptOnThePageAllowsOrCancelsThePartner 2>&1");
    EXPECT_NE(output.find(c.result), std::string::npos) << output;
    EXPECT_NE(output.find(missing), std::string::npos) << output;
    EXPECT_EQ(output.find("[       OK ]"), std::string::npos) << output;
  }
}

// The main screen on the page shows the ID the device printed and the online
// status; the partner's prompt shows its ID; Allow logs it in (the lab's
// router paired both legs and saw the partner's message acknowledged), Cancel
// refuses it.
TEST_F(DeviceSessions, ThePromptOnThePageAllowsOrCancelsThePartner) {
  if (!NeedBrowser()) return;
  StartDevice();
  ASSERT_TRUE(OpenPage());
  EXPECT_TRUE(browser_->WaitFor(ElementShowing("drawn-text", id))) << browser_->error();
  EXPECT_TRUE(browser_->WaitFor(ElementShowing("label", "Ready to connect (secure connection)"))) << browser_->error();
  Shot("main-screen");

  struct Case {
    const char* button;
    int exit;
    const char* partnerLine;
    const char* deviceLine;
  };
  const Case cases[] = {{"Allow", 0, "^logged in$", "^session allowed$"},
                        {"Cancel", 1, "^refused: ", "^session denied$"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    auto partner = Partner({"--to", id, "--seconds", "1"}, std::string("partner-") + c.button);
    const std::string partnerId = AskingPartner();
    ASSERT_TRUE(PromptShownFor(partnerId));
    Shot(std::string("prompt-") + c.button);
    ASSERT_TRUE(Click(c.button));
    EXPECT_TRUE(partner->WaitForLine(std::regex(c.partnerLine), Limit())) << partner->Transcript();
    EXPECT_TRUE(device->WaitForLine(std::regex(c.deviceLine), Limit())) << device->Transcript();
    EXPECT_TRUE(browser_->WaitFor("body:not(:has(.alert))")) << browser_->error();
    if (c.exit == 0) Shot("after-allow");
    EXPECT_EQ(partner->Wait(Limit()), c.exit) << partner->Transcript();
    EXPECT_TRUE(device->WaitForLine(std::regex("^session ended \\(.+\\)$"), Limit())) << device->Transcript();
  }
  // The lab's router paired both legs and saw the partner's message
  // acknowledged.
  EXPECT_TRUE(lab->WaitForLine(std::regex("router: paired \\[[0-9]+\\] [0-9]+ and \\[[0-9]+\\] [0-9]+"), Limit()))
      << lab->Transcript();
  EXPECT_TRUE(lab->WaitForLine(std::regex("router: [0-9]+ acknowledges its partner's data"), Limit()))
      << lab->Transcript();
}

// The same on the local network, without the lab's master and router: the
// device takes direct sessions on 5938 of an address of its own (its master
// an address where nothing listens), the partner connects there itself.
TEST_F(DeviceSessions, APartnerOnTheLocalNetworkIsAllowedAndSetsUpRemoteSupport) {
  if (!NeedBrowser()) return;
  const std::string block = address.substr(0, address.rfind('.'));
  const std::string lan = block + ".5";
  device = std::make_unique<ChildProgram>(
      folder / "oxbrindle",
      std::vector<std::string>{"--home", (home / "device").string(), "--lan", lan, "--master", block + ".6:5938"},
      home / "device.err");
  ASSERT_TRUE(device->Started());
  const std::optional<std::string> screens = device->WaitForLine(kScreens, Limit());
  ASSERT_TRUE(screens) << device->Transcript();
  std::smatch match;
  ASSERT_TRUE(std::regex_search(*screens, match, kScreens));
  page = match[1];
  ASSERT_TRUE(OpenPage());

  ChildProgram partner(folder / "oxpartner", {"--lan", lan, "--remote-support"}, home / "partner.err");
  const std::optional<std::string> own = partner.WaitForLine(std::regex("^partner [0-9 ]+$"), Limit());
  ASSERT_TRUE(own) << partner.Transcript();
  EXPECT_TRUE(partner.WaitForLine(std::regex("^encrypted LAN$"), Limit())) << partner.Transcript();
  const std::string partnerId = own->substr(8);
  EXPECT_EQ(AskingPartner(), partnerId);
  ASSERT_TRUE(PromptShownFor(partnerId));
  ASSERT_TRUE(Click("Allow"));
  EXPECT_TRUE(device->WaitForLine(std::regex("^session allowed$"), Limit())) << device->Transcript();
  EXPECT_TRUE(partner.WaitForLine(std::regex("^RS 2 1=02000000 2=3f00000000000000 3=02000000 4=01000000( |$)"),
                                  Limit()))
      << partner.Transcript();
  EXPECT_TRUE(partner.WaitForLine(std::regex("^remote support ended$"), Limit())) << partner.Transcript();
  EXPECT_EQ(partner.Wait(Limit()), 0) << partner.Transcript();
  EXPECT_TRUE(device->WaitForLine(std::regex("^session ended \\(.+\\)$"), Limit())) << device->Transcript();
}

// A partner that asks for remote support once allowed is answered on the
// device's streams: RS 2 with the agreed version (2) and flags (the partner's
// 0x3F), the device's modules, the modules it starts, and the end of the
// set-up at the partner's RS 12; the device reports the session's end.
TEST_F(DeviceSessions, AnAllowedPartnerSetsUpRemoteSupport) {
  if (!NeedBrowser()) return;
  const std::unique_ptr<ChildProgram> partner = AllowedRemoteSupportPartner();
  ASSERT_TRUE(partner);
  EXPECT_TRUE(partner->WaitForLine(std::regex("^RS 2 1=02000000 2=3f00000000000000 3=02000000 4=01000000( |$)"),
                                   Limit()))
      << partner->Transcript();
  // The device's ten module types, all of which it starts (file transfer,
  // chat, clipboard, monitoring, the Wi-Fi, mail and Exchange configuration,
  // screenshot, nudge, mobile configuration), each of version 8.
  EXPECT_TRUE(partner->WaitForLine(std::regex("^modules offered: 2 3 4 5 6 7 8 12 13 15$"), Limit()))
      << partner->Transcript();
  std::string started = "^RS 50 1=";
  for (const char* type : {"02", "03", "04", "05", "06", "07", "08", "0c", "0d", "0f"}) {
    started += std::string("04000000") + type + "000000";
  }
  started += " 2=";
  for (int i = 0; i < 10; ++i) started += "0400000008000000";
  EXPECT_TRUE(partner->WaitForLine(std::regex(started + "$"), Limit())) << partner->Transcript();
  EXPECT_TRUE(partner->WaitForLine(std::regex("^RS 13( |$)"), Limit())) << partner->Transcript();
  EXPECT_TRUE(partner->WaitForLine(std::regex("^remote support ended$"), Limit())) << partner->Transcript();
  EXPECT_EQ(partner->Wait(Limit()), 0) << partner->Transcript();
  EXPECT_TRUE(device->WaitForLine(std::regex("^session ended \\(.+\\)$"), Limit())) << device->Transcript();
}

// A partner in remote support adds a Wi-Fi network: the device answers RS 43
// and prints the install page it opens for the user, from which the browser
// (the stand-in, as the device's own browser reaches "localhost" on the
// port of the URL)
// fetches the network's profile while the partner keeps the session.
TEST_F(DeviceSessions, APartnersWifiNetworkIsServedToTheBrowser) {
  if (!NeedBrowser()) return;
  const std::string profiles = FreeProfileServerAddress();
  ASSERT_FALSE(profiles.empty());
  StartDevice({"--profile-server", profiles});
  ASSERT_TRUE(OpenPage());
  const std::unique_ptr<ChildProgram> partner = Partner({"--to", id, "--remote-support", "--wifi", "Lab"});
  ASSERT_TRUE(PromptShownFor(AskingPartner()));
  ASSERT_TRUE(Click("Allow"));
  EXPECT_TRUE(partner->WaitForLine(std::regex("^RS 23 1=06000000 2=0400000066000000$"), Limit()))
      << partner->Transcript();
  const std::string url = InstallPageOpenedFor(*partner);
  ASSERT_FALSE(url.empty());
  ASSERT_TRUE(partner->WaitForLine(std::regex("^Wi-Fi network added; keeping the session$"), Limit()))
      << partner->Transcript();

  const peers::BrowserStandIn::Visit visit = OpenOnTheDevice(url, profiles);
  ASSERT_EQ(visit.answers.size(), 3u);
  const peers::BrowserStandIn::Answer& profile = visit.answers[1];
  EXPECT_EQ(profile.status, 200) << profile.error;
  EXPECT_EQ(profile.Header("Content-Type"), std::string("application/x-apple-aspen-config"));
  EXPECT_NE(profile.body.find("<string>Lab</string>"), std::string::npos) << profile.body;
  EXPECT_EQ(visit.answers[2].status, 200) << visit.answers[2].error;
  EXPECT_EQ(visit.otherLinks, std::vector<std::string>{"oxsqcustomer1:return"});

  // The partner ends the session.
  partner->Signal(SIGTERM);
  EXPECT_TRUE(partner->WaitForLine(std::regex("^remote support ended$"), Limit())) << partner->Transcript();
  EXPECT_EQ(partner->Wait(Limit()), 0) << partner->Transcript();
  EXPECT_TRUE(device->WaitForLine(std::regex("^session ended \\(.+\\)$"), Limit())) << device->Transcript();
}

// The bar's left item: the chat's close button.
constexpr const char* kLeftBarItem = R"(() => {
  const items = [...document.querySelectorAll('button[data-kind="item"]')];
  items.sort((a, b) => Number(a.dataset.frame.split(",")[0]) - Number(b.dataset.frame.split(",")[0]));
  return items[0];
})";

// Allowed, the partner gets the chat screen on the device's page: the
// partner's message shows there, what the user types and sends there reaches
// the partner (chat "..."), and the user's close ends the session for both,
// the page back at the main screen.
TEST_F(DeviceSessions, TheUserChatsWithThePartnerOnThePageAndClosesTheSession) {
  if (!NeedBrowser()) return;
  StartDevice();
  ASSERT_TRUE(OpenPage());
  const std::unique_ptr<ChildProgram> partner =
      Partner({"--to", id, "--remote-support", "--chat", "Hello from the partner", "--seconds", "600"});
  ASSERT_TRUE(PromptShownFor(AskingPartner()));
  ASSERT_TRUE(Click("Allow"));
  ASSERT_TRUE(partner->WaitForLine(std::regex("^chat sent$"), Limit())) << partner->Transcript();
  EXPECT_TRUE(browser_->WaitFor(ElementShowing("bar", "Chat"))) << browser_->error();
  EXPECT_TRUE(browser_->WaitFor(ElementShowing("textview", "Hello from the partner"))) << browser_->error();

  ASSERT_TRUE(SendChatReply("Hi \"partner\"", "Hi \\\"partner\\\""));
  EXPECT_TRUE(partner->WaitForLine(std::regex(R"(^chat "Hi \\"partner\\""$)"), Limit())) << partner->Transcript();
  EXPECT_TRUE(browser_->WaitFor(ElementShowing("textview", "Hi \"partner\""))) << browser_->error();
  Shot("chat");

  const std::string close = PickedId(*browser_, kLeftBarItem);
  ASSERT_FALSE(close.empty()) << "no close button in the bar";
  ASSERT_TRUE(Click("button[data-id=\"" + close + "\"]:not([disabled])", false));
  EXPECT_TRUE(browser_->WaitText(".alert .title", "Close the connection?")) << browser_->error();
  ASSERT_TRUE(Click("Close"));
  EXPECT_TRUE(partner->WaitForLine(std::regex("^session ended by the device$"), Limit())) << partner->Transcript();
  EXPECT_EQ(partner->Wait(Limit()), 0) << partner->Transcript();
  EXPECT_TRUE(device->WaitForLine(std::regex("^session ended \\(.+\\)$"), Limit())) << device->Transcript();
  EXPECT_TRUE(browser_->WaitFor(ElementShowing("drawn-text", id))) << browser_->error();
  EXPECT_TRUE(browser_->WaitFor("body:not(:has([data-kind=\"field\"]))")) << browser_->error();
}

// With the user's setting ClipboardSync on in the device's preferences, the
// partner's clipboard text (oxpartner --clipboard) lands in the device's
// pasteboard file, and a text a person writes there reaches the partner
// (clipboard "...").
TEST_F(DeviceSessions, TheClipboardFileOfTheDeviceAndThePartnersClipboardMeet) {
  if (!NeedBrowser()) return;
  TurnOnClipboardSync();
  StartDevice();
  ASSERT_TRUE(OpenPage());
  const std::unique_ptr<ChildProgram> partner =
      Partner({"--to", id, "--remote-support", "--clipboard", "from the partner", "--seconds", "600"});
  ASSERT_TRUE(PromptShownFor(AskingPartner()));
  ASSERT_TRUE(Click("Allow"));
  ASSERT_TRUE(partner->WaitForLine(std::regex("^clipboard sent$"), Limit())) << partner->Transcript();
  const std::filesystem::path file = PasteboardFile();
  PasteboardBecomes("from the partner");
  const auto content = [&] { return PasteboardText(); };
  EXPECT_EQ(content(), "from the partner");
  if (content() != "from the partner") {
    for (const auto& log : std::filesystem::recursive_directory_iterator(home / "device" / "Library" / "Logs")) {
      std::ifstream in(log.path());
      for (std::string line; std::getline(in, line);) {
        if (line.find("lipboard") != std::string::npos) {
          ADD_FAILURE() << line;
        }
      }
    }
    std::ifstream plist(PreferencesFile());
    ADD_FAILURE() << std::string{std::istreambuf_iterator<char>(plist), std::istreambuf_iterator<char>()}.substr(0, 600);
  }

  // A person writes the file (a later modification time than the device's write).
  const std::filesystem::file_time_type written = std::filesystem::last_write_time(file);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "from the device";
  std::filesystem::last_write_time(file, written + std::chrono::seconds(1));
  EXPECT_TRUE(partner->WaitForLine(std::regex(R"(^clipboard "from the device"$)"), Limit())) << partner->Transcript();
}

// With a password the partner proves it first: the right one reaches the
// prompt (and Allow logs it in), a wrong one is refused without a prompt; in
// both versions of the negotiation.
TEST_F(DeviceSessions, APasswordIsProvedBeforeThePrompt) {
  if (!NeedBrowser()) return;
  StartDevice({"--password", "s3cret"});
  ASSERT_TRUE(OpenPage());
  for (const bool v2 : {false, true}) {
    for (const bool right : {true, false}) {
      SCOPED_TRACE(std::string(v2 ? "V2" : "V1") + (right ? ", right password" : ", wrong password"));
      std::vector<std::string> arguments{"--to", id, "--seconds", "1", "--password", right ? "s3cret" : "guess"};
      if (v2) arguments.push_back("--v2");
      auto partner = Partner(arguments, std::string("partner-") + (v2 ? "v2-" : "v1-") + (right ? "right" : "wrong"));
      AskingPartner();
      EXPECT_TRUE(partner->WaitForLine(std::regex(v2 ? "^encrypted V2$" : "^encrypted V1$"), Limit()))
          << partner->Transcript();
      if (right) {
        ASSERT_TRUE(PromptShownFor(""));
        ASSERT_TRUE(Click("Allow"));
        EXPECT_TRUE(partner->WaitForLine(std::regex("^logged in$"), Limit())) << partner->Transcript();
        EXPECT_TRUE(device->WaitForLine(std::regex("^session allowed$"), Limit())) << device->Transcript();
        EXPECT_EQ(partner->Wait(Limit()), 0) << partner->Transcript();
      } else {
        EXPECT_TRUE(partner->WaitForLine(std::regex("^refused: "), Limit())) << partner->Transcript();
        EXPECT_TRUE(device->WaitForLine(std::regex("^session denied$"), Limit())) << device->Transcript();
        EXPECT_EQ(partner->Wait(Limit()), 1) << partner->Transcript();
        EXPECT_EQ(browser_->Count(".alert"), 0);
      }
      EXPECT_TRUE(device->WaitForLine(std::regex("^session ended \\(.+\\)$"), Limit())) << device->Transcript();
    }
  }
}

// Without the screens page nobody can answer the prompt: the device denies
// the partner at once and says why. A device ID the lab does not know gets
// the route answer's reason.
TEST_F(DeviceSessions, WithoutScreensThePartnerIsRefusedAtOnce) {
  StartDevice({"--no-screens"});
  auto partner = Partner({"--to", id});
  ASSERT_TRUE(partner->WaitForLine(std::regex("^asking the user$"), Limit())) << partner->Transcript();
  EXPECT_TRUE(partner->WaitForLine(std::regex("^refused: "), Limit())) << partner->Transcript();
  EXPECT_EQ(partner->Wait(Limit()), 1);
  // Denied for want of the page, not by a time-out: the prompt was answered
  // as soon as it was raised.
  EXPECT_TRUE(device->WaitForLine(std::regex("^session denied: nobody can answer the prompt"), Limit()))
      << device->Transcript();

  auto nobody = Partner({"--to", "999 999 999"}, "nobody");
  const std::optional<std::string> refused = nobody->WaitForLine(std::regex("^refused: "), Limit());
  ASSERT_TRUE(refused) << nobody->Transcript();
  EXPECT_NE(refused->find("DeviceNotOnline"), std::string::npos) << *refused;
  EXPECT_EQ(nobody->Wait(Limit()), 1);
}

// The ends of a session: a partner that goes (SIGTERM) ends it on the device,
// which then takes the next partner; a device stopped during a session ends
// it for the partner and exits 0 within 5 s.
TEST_F(DeviceSessions, EitherSideEndingASessionEndsItForTheOther) {
  if (!NeedBrowser()) return;
  StartDevice();
  ASSERT_TRUE(OpenPage());
  for (const bool partnerGoes : {true, false}) {
    SCOPED_TRACE(partnerGoes ? "the partner goes" : "the device stops");
    auto partner = Partner({"--to", id}, partnerGoes ? "going" : "staying");
    ASSERT_TRUE(PromptShownFor(AskingPartner()));
    ASSERT_TRUE(Click("Allow"));
    ASSERT_TRUE(partner->WaitForLine(std::regex("^logged in$"), Limit())) << partner->Transcript();
    ASSERT_TRUE(device->WaitForLine(std::regex("^session allowed$"), Limit())) << device->Transcript();
    if (partnerGoes) {
      partner->Signal(SIGTERM);
      EXPECT_EQ(partner->Wait(Limit()), 0) << partner->Transcript();
      EXPECT_TRUE(device->WaitForLine(std::regex("^session ended \\(ended by the partner\\)$"), Limit()))
          << device->Transcript();
    } else {
      // Status 0: the stop ended within the program's own 5-s bound (past it
      // the program ends itself with status 1).
      device->Signal(SIGTERM);
      EXPECT_EQ(device->Wait(Limit()), 0) << device->Transcript();
      EXPECT_TRUE(partner->WaitForLine(std::regex("^session ended by the device$"), Limit()))
          << partner->Transcript();
      EXPECT_EQ(partner->Wait(Limit()), 0) << partner->Transcript();
    }
  }
}

// Five sessions one after another on one running device: each allowed; the
// device's memory after the fifth within 5 MB of the first, its threads and
// descriptors as after the first.
TEST_F(DeviceSessions, FiveSessionsInARowLeaveNothingBehind) {
  if (!NeedBrowser()) return;
  // Under the address sanitizer freed memory waits in a quarantine, which
  // would count as growth: the device's is switched off.
  const char* given = std::getenv("ASAN_OPTIONS");
  const std::string options = std::string(given && *given ? std::string(given) + ":" : "") +
                              "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
  ::setenv("ASAN_OPTIONS", options.c_str(), 1);
  StartDevice();
  ASSERT_TRUE(OpenPage());
  std::vector<ProcessUse> uses;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    auto partner = Partner({"--to", id, "--seconds", "1"}, "round-" + std::to_string(round));
    ASSERT_TRUE(PromptShownFor(AskingPartner()));
    ASSERT_TRUE(Click("Allow"));
    ASSERT_TRUE(device->WaitForLine(std::regex("^session allowed$"), Limit())) << device->Transcript();
    EXPECT_EQ(partner->Wait(Limit()), 0) << partner->Transcript();
    ASSERT_TRUE(device->WaitForLine(std::regex("^session ended \\(.+\\)$"), Limit())) << device->Transcript();
    uses.push_back(UseOf(device->Pid()));
  }
  // A session's workers end just after its end line: wait (bounded) until they are gone.
  oxtest::Eventually([&] {
    uses.back() = UseOf(device->Pid());
    return uses.back().threads <= uses.front().threads;
  });
  EXPECT_LT(uses.back().rssKiB - uses.front().rssKiB, 5 * 1024);
  EXPECT_LE(uses.back().threads, uses.front().threads);
  EXPECT_LE(uses.back().descriptors, uses.front().descriptors);
}

}  // namespace

// The device allowed only HTTP (`oxbrindle --http plain|fast`) at the lab
// with its HTTP tunnel (`oxlab --http`) on port 80 in front of the master,
// keep-alive server and router: the device comes online and a partner, over
// TCP, logs in. The lab shows din and dout requests of the device's master,
// keep-alive and router sessions, and every connection its servers accept
// comes from the tunnel's own addresses, never from the device. Fast: the
// keep-alive and router tunnels finish the fast handshake. Through a
// buffering path, the keep-alive tunnel's handshake runs out of time and the
// device goes on in plain mode, also towards the router. Through the lab's
// proxy (`oxlab --proxy`), named with its credentials by the device, every
// request of the device passes the proxy in absolute form and is accepted.
struct HttpCase {
  const char* name;
  const char* deviceMode;
  bool buffering;
  bool proxy;
};

class DeviceSessionsOverHttp : public DeviceSessions, public ::testing::WithParamInterface<HttpCase> {
 protected:
  void SetUp() override {
    // The tunnel listens on port 80 of loopback addresses.
    int start = 1024;
    std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> start;
    if (geteuid() != 0 && start > 80) {
      if (UnderCi()) FAIL() << "port 80 cannot be bound (CI=true)";
      GTEST_SKIP() << "port 80 cannot be bound: not root and net.ipv4.ip_unprivileged_port_start is " << start;
    }
    DeviceSessions::SetUp();
  }
  std::vector<std::string> LabOptions() const override {
    std::vector<std::string> options{"--http"};
    if (GetParam().buffering) options.push_back("--http-buffering");
    if (GetParam().proxy) options.insert(options.end(), {"--proxy", "ann:s3cret"});
    return options;
  }
};

TEST_P(DeviceSessionsOverHttp, TheDeviceComesOnlineThroughTheTunnelAndAPartnerLogsIn) {
  if (!NeedBrowser()) return;
  std::vector<std::string> deviceOptions{"--http", GetParam().deviceMode};
  if (GetParam().proxy) deviceOptions.insert(deviceOptions.end(), {"--proxy", "ann:s3cret@" + address + ":8080"});
  StartDevice(deviceOptions);
  ASSERT_TRUE(OpenPage());
  const std::unique_ptr<ChildProgram> partner = Partner({"--to", id});
  ASSERT_TRUE(PromptShownFor(AskingPartner()));
  ASSERT_TRUE(Click("Allow"));
  EXPECT_TRUE(partner->WaitForLine(std::regex("^logged in$"), Limit())) << partner->Transcript();
  EXPECT_TRUE(device->WaitForLine(std::regex("^session allowed$"), Limit())) << device->Transcript();
  std::string deviceId = id;
  deviceId.erase(std::remove(deviceId.begin(), deviceId.end(), ' '), deviceId.end());
  // The device's leg of the router comes last of what is checked below.
  const std::optional<std::string> joined =
      lab->WaitForLine(std::regex(" router: " + deviceId + " joins \\(connection [0-9]+\\)$"), Limit());
  ASSERT_TRUE(joined) << lab->Transcript();

  for (const char* server : {"master", "keep-alive", "router"}) {
    for (const char* request : {"din", "dout"}) {
      EXPECT_TRUE(LabSaid(std::string(" tunnel ") + server + ": " + request + " s=[0-9]{8} p=[0-9]+"))
          << server << " " << request << "\n"
          << lab->Transcript();
    }
  }
  // The device's connections reach the servers only through the tunnel:
  // the keep-alive server (the device's alone) and the router's leg of the
  // device accept them from the tunnel's addresses, and the device's log
  // names no server port but 80.
  const std::string block = address.substr(0, address.rfind('.') + 1);
  const std::string routerLeg = joined->substr(joined->rfind(' ') + 1, joined->size() - joined->rfind(' ') - 2);
  EXPECT_TRUE(LabSaid(" router: \\[" + routerLeg + "\\] accepted from " + block)) << lab->Transcript();
  EXPECT_TRUE(LabSaid(" keep-alive: \\[[0-9]+\\] accepted from " + block)) << lab->Transcript();
  EXPECT_FALSE(LabSaid(" keep-alive: \\[[0-9]+\\] accepted from 127\\.0\\.0\\.1:")) << lab->Transcript();
  const auto deviceLog = [this] {
    std::string log;
    for (const auto& file : std::filesystem::recursive_directory_iterator(home / "device" / "Library" / "Logs")) {
      if (!file.is_regular_file()) continue;
      std::ifstream in(file.path());
      log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return log;
  };
  std::string log = deviceLog();
  EXPECT_NE(log.find("CreateMasterConnect(): " + address + ":80,"), std::string::npos);
  for (const char* port : {":5938", ":5937"}) EXPECT_EQ(log.find(port), std::string::npos) << port;

  if (std::string(GetParam().deviceMode) == "fast" && !GetParam().buffering) {
    EXPECT_TRUE(LabSaid(" tunnel keep-alive: session [0-9]{8}: fast$")) << lab->Transcript();
    EXPECT_TRUE(LabSaid(" tunnel router: session [0-9]{8}: fast$")) << lab->Transcript();
    EXPECT_TRUE(LabSaid(" tunnel router: din s=[0-9]{8} p=[0-9]+ fast$")) << lab->Transcript();
  } else {
    EXPECT_FALSE(LabSaid(": fast$")) << lab->Transcript();
    EXPECT_FALSE(LabSaid(" tunnel router: .* fast$")) << lab->Transcript();
  }
  if (GetParam().buffering) {
    EXPECT_TRUE(LabSaid(" tunnel keep-alive: session [0-9]{8}: no probe in time$")) << lab->Transcript();
  }

  if (GetParam().proxy) {
    const std::string through = " proxy: (GET|POST) http://" + address + "/";
    EXPECT_TRUE(LabSaid(through + "din\\.aspx\\?s=[0-9]{8}&(m=fast&)?id=" + deviceId + "&.* accepted$"))
        << lab->Transcript();
    EXPECT_TRUE(LabSaid(through + "dout\\.aspx\\?s=[0-9]{8}&(m=fast&)?id=" + deviceId + "&.* accepted$"))
        << lab->Transcript();
    EXPECT_FALSE(LabSaid(" proxy: .* refused")) << lab->Transcript();
  }

  partner->Signal(SIGTERM);
  partner->Wait(Limit());
  EXPECT_TRUE(device->WaitForLine(std::regex("^session ended \\(.+\\)$"), Limit())) << device->Transcript();

  // The device's stop ends its keep-alive channel through the tunnel as over
  // TCP: the server's answer to its end ends the channel, not the stop's grace.
  device->Signal(SIGTERM);
  device->Wait(Limit());
  EXPECT_TRUE(lab->WaitForLine(std::regex(" keep-alive: the device ends its channel"), Limit())) << lab->Transcript();
  log = deviceLog();
  EXPECT_NE(log.find("KeepAliveSessionOutgoing::ConnectEndedHandler()"), std::string::npos);
  EXPECT_EQ(log.find("HandleStopGrace"), std::string::npos) << "the channel's end waited for the stop's grace";
}

INSTANTIATE_TEST_SUITE_P(Modes, DeviceSessionsOverHttp,
                         ::testing::Values(HttpCase{"Plain", "plain", false, false},
                                           HttpCase{"Fast", "fast", false, false},
                                           HttpCase{"FastThroughABufferingPath", "fast", true, false},
                                           HttpCase{"FastThroughTheProxy", "fast", false, true}),
                         [](const ::testing::TestParamInfo<HttpCase>& info) { return info.param.name; });

// A lab whose router offers UDP (--udp-to-router) asks the device of the
// allowed session for a UDP path: the device names its carriers "...+UDP",
// and the lab shows the exchange (requestState 5, 1 and 2 on the device's
// leg, 3 and 4 over UDP, 6 on the leg) and the device's UDP heartbeats. A lab
// without it shows none of this, and the device's carriers stay without UDP.
class DeviceSessionsUdpToRouter : public DeviceSessions, public ::testing::WithParamInterface<bool> {
 protected:
  std::vector<std::string> LabOptions() const override {
    return GetParam() ? std::vector<std::string>{"--udp-to-router"} : std::vector<std::string>{};
  }
};

TEST_P(DeviceSessionsUdpToRouter, TheRouterOffersTheAllowedSessionAUdpPath) {
  if (!NeedBrowser()) return;
  const bool udp = GetParam();
  StartDevice();
  ASSERT_TRUE(OpenPage());
  const std::unique_ptr<ChildProgram> partner = Partner({"--to", id, "--seconds", "600"});
  ASSERT_TRUE(PromptShownFor(AskingPartner()));
  ASSERT_TRUE(Click("Allow"));
  ASSERT_TRUE(partner->WaitForLine(std::regex("^logged in$"), Limit())) << partner->Transcript();
  std::string deviceId = id;
  deviceId.erase(std::remove(deviceId.begin(), deviceId.end(), ' '), deviceId.end());
  if (udp) {
    EXPECT_TRUE(device->WaitForLine(std::regex("^session carriers: .*\\+UDP$"), Limit())) << device->Transcript();
    // The heartbeats come after the exchange.
    ASSERT_TRUE(lab->WaitForLine(std::regex(" router udp: heartbeat from the device$"), Limit())) << lab->Transcript();
    for (const std::string& step :
         {" router: UDP-to-router requestState 5 to " + deviceId + "$",
          " router: " + deviceId + " sends UDP-to-router requestState 1$",
          " router: UDP-to-router requestState 2 to " + deviceId + "$",
          std::string(" router udp: requestState 3 from the device over UDP$"),
          std::string(" router udp: requestState 4 to the device over UDP$"),
          " router: " + deviceId + " sends UDP-to-router requestState 6$"}) {
      EXPECT_TRUE(LabSaid(step)) << step << "\n" << lab->Transcript();
    }
  }
  partner->Signal(SIGTERM);
  partner->Wait(Limit());
  ASSERT_TRUE(device->WaitForLine(std::regex("^session ended \\(.+\\)$"), Limit())) << device->Transcript();
  if (!udp) {
    EXPECT_TRUE(Said(*device, "^session carriers: Tcp$")) << device->Transcript();
    EXPECT_FALSE(Said(*device, "^session carriers: .*UDP")) << device->Transcript();
    EXPECT_FALSE(LabSaid("UDP-to-router|router udp:")) << lab->Transcript();
  }
}

INSTANTIATE_TEST_SUITE_P(Lab, DeviceSessionsUdpToRouter, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("WithUdpToRouter") : std::string("Without");
                         });

}  // namespace oxtest::device_sessions_test
