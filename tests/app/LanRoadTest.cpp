// A partner's session with the device on the local network, as a person runs
// it: the device (oxbrindle --lan A) and the partner (oxpartner --lan A) as
// processes of their own, without the lab: the partner connects to the
// device's port 5938 on the test's own loopback address A itself. The
// device's master is an address of the same block where nothing listens, so
// that it never looks further. The prompt is answered on the device's
// screens page in headless Chromium. Without Chromium or its driver the test
// skips, under CI=true it fails.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/Browser.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/RequiredTool.h"

namespace oxtest::lan_road_test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kLanStepLimit{90};
Clock::time_point LanLimit() { return Clock::now() + kLanStepLimit; }

const std::regex kLanScreens{"^Screens: (http://127\\.0\\.0\\.1:[0-9]+/\\?t=[0-9a-f]{32})$"};

Browser* LanBrowser(std::string& error) {
  static std::string startError;
  static std::unique_ptr<Browser> browser = Browser::Start(startError);
  error = startError;
  return browser.get();
}

class LanRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = ProgramFolder();
    ASSERT_FALSE(folder.empty()) << "oxbrindle and oxpartner are not built beside this test program";
    home = std::filesystem::path(std::getenv("OX_HOME"));
    // An address of the test's own block whose 5938 is free.
    address = FreeLabAddress();
    ASSERT_FALSE(address.empty()) << "no loopback address with a free port 5938";
    unusedMaster = address.substr(0, address.rfind('.')) + ".2:5938";
  }
  void TearDown() override {
    if (HasFailure() && device) std::cout << "device:\n" << device->Transcript();
    if (browser_) browser_->Open("about:blank");
    if (device) {
      device->Signal(SIGTERM);
      device->Wait(LanLimit());
    }
  }

  bool NeedBrowser() {
    std::string error;
    browser_ = LanBrowser(error);
    if (browser_) return true;
    if (UnderCi()) {
      ADD_FAILURE() << "the browser is missing (CI=true): " << error;
    } else {
      std::cout << "no browser: " << error << "\n";
    }
    return false;
  }

  std::filesystem::path folder;
  std::filesystem::path home;
  std::string address;
  std::string unusedMaster;
  std::unique_ptr<ChildProgram> device;
  Browser* browser_ = nullptr;
};

// The partner reaches the device directly, is allowed on the page and sets
// up remote support as on the routed road (RS 2 with the agreed version and
// flags); the device reports the session's end.
TEST_F(LanRoad, APartnerOnTheLocalNetworkIsAllowedAndSetsUpRemoteSupport) {
  if (!NeedBrowser()) return;
  device = std::make_unique<ChildProgram>(
      folder / "oxbrindle",
      std::vector<std::string>{"--home", (home / "device").string(), "--lan", address, "--master", unusedMaster},
      home / "device.err");
  ASSERT_TRUE(device->Started());
  const std::optional<std::string> screens = device->WaitForLine(kLanScreens, LanLimit());
  ASSERT_TRUE(screens) << device->Transcript();
  std::smatch match;
  ASSERT_TRUE(std::regex_search(*screens, match, kLanScreens));
  ASSERT_EQ(browser_->Open(match[1]), 200) << browser_->error();
  ASSERT_TRUE(browser_->WaitFor("body:not([data-updates=\"0\"])")) << browser_->error();

  ChildProgram partner(folder / "oxpartner", {"--lan", address, "--remote-support"}, home / "partner.err");
  const std::optional<std::string> own = partner.WaitForLine(std::regex("^partner [0-9 ]+$"), LanLimit());
  ASSERT_TRUE(own) << partner.Transcript();
  const std::string partnerId = own->substr(8);
  EXPECT_TRUE(partner.WaitForLine(std::regex("^encrypted LAN$"), LanLimit())) << partner.Transcript();
  EXPECT_TRUE(device->WaitForLine(std::regex("^partner " + partnerId + " asks for a session$"), LanLimit()))
      << device->Transcript();
  ASSERT_TRUE(browser_->WaitText(".alert .title", "Allow remote support?")) << browser_->error();
  EXPECT_NE(browser_->Text(".alert .message").find(partnerId), std::string::npos);
  const std::string allow = ButtonTitled("Allow") + ":not([disabled])";
  ASSERT_TRUE(browser_->WaitFor(allow) && browser_->Click(allow)) << browser_->error();

  EXPECT_TRUE(device->WaitForLine(std::regex("^session allowed$"), LanLimit())) << device->Transcript();
  EXPECT_TRUE(partner.WaitForLine(std::regex("^RS 2 1=02000000 2=3f00000000000000 3=02000000 4=01000000( |$)"),
                                  LanLimit()))
      << partner.Transcript();
  EXPECT_TRUE(partner.WaitForLine(std::regex("^remote support ended$"), LanLimit())) << partner.Transcript();
  EXPECT_EQ(partner.Wait(LanLimit()), 0) << partner.Transcript();
  EXPECT_TRUE(device->WaitForLine(std::regex("^session ended \\(.+\\)$"), LanLimit())) << device->Transcript();
}

}  // namespace

}  // namespace oxtest::lan_road_test
