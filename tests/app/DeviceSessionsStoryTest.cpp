// The whole story of a remote-support session as a person runs it, in the
// world of DeviceSessions.h: the device online at the lab with its profile
// server on the test's own address and the user's "ClipboardSync" on; a
// partner that asks for remote support and uses every module at once; the
// user who allows it on the page, reads and answers its chat there, takes
// the screenshot it asks for and writes the pasteboard; the browser that
// fetches the Wi-Fi profile; the session's end and its report to the lab.

#include "tests/app/DeviceSessions.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/browser/BrowserStandIn.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/TestPictures.h"
#include "tests/support/FileBytes.h"

namespace oxtest::device_sessions_test {

namespace {

std::string DeviceSessionsStoryRead(const std::filesystem::path& file) {
  return FileBytes(file);
}

// The chat screen's line that asks the user for a screenshot.
constexpr const char* kDeviceSessionsStoryTakeScreenshot =
    "Your partner asks for a screenshot of your screen. Take a screenshot now: it will be sent to your partner.";

// The partner adds the Wi-Fi network "Lab" (the device opens its install
// page, from which the browser fetches the profile), sends a chat message
// (shown on the page; the user's reply typed there is printed by the partner)
// and its clipboard text (in the device's pasteboard file; the text a person
// writes there reaches the partner), and asks for a screenshot: the user's
// 640 x 1136 PNG copied into the photo library gives "screenshot 320 x 568".
// Before its end it uploads a file and downloads one (each printed with its
// size and CRC-32). The partner's end is answered with RS 13; the page is
// back at the main screen, online; the lab's keep-alive server has the
// device's report of the session (command 37).
TEST_F(DeviceSessions, APartnerUsesEveryModuleAndTheSessionIsReportedAtItsEnd) {
  if (!NeedBrowser()) return;
  const std::string profiles = FreeProfileServerAddress();
  ASSERT_FALSE(profiles.empty());
  TurnOnClipboardSync();
  const std::string sent = RandomBytes(1 << 20, 1151);
  const std::string placed = RandomBytes((1 << 20) + 115, 1152);
  const std::filesystem::path partnerFolder = home / "partner-files";
  const std::filesystem::path documents = home / "device" / "Documents";
  const std::filesystem::path photos = home / "device" / "Library" / "Photos";
  std::filesystem::create_directories(partnerFolder);
  std::filesystem::create_directories(documents);
  std::filesystem::create_directories(photos);
  std::ofstream(home / "up.bin", std::ios::binary) << sent;
  std::ofstream(documents / "down.bin", std::ios::binary) << placed;

  StartDevice({"--profile-server", profiles});
  ASSERT_TRUE(OpenPage());
  // The partner downloads into its current directory: a shell starts it there.
  const auto quoted = [](const std::filesystem::path& path) { return "'" + path.string() + "'"; };
  const std::unique_ptr<ChildProgram> partner = std::make_unique<ChildProgram>(
      "/bin/sh",
      std::vector<std::string>{
          "-c", "cd " + quoted(partnerFolder) + " && exec " + quoted(folder / "oxpartner") + " --lab " + address +
                    " --to '" + id + "' --remote-support --upload " + quoted(home / "up.bin") +
                    " --download down.bin --wifi Lab --chat 'Hello from the partner' --clipboard 'from the partner'" +
                    " --screenshot " + quoted(home / "screenshot.png") + " --seconds 600"},
      home / "partner.err");
  ASSERT_TRUE(PromptShownFor(AskingPartner()));
  ASSERT_TRUE(Click("Allow"));

  // The Wi-Fi network: the install page the device opens serves its profile.
  const std::string url = InstallPageOpenedFor(*partner);
  ASSERT_FALSE(url.empty());
  const peers::BrowserStandIn::Visit visit = OpenOnTheDevice(url, profiles);
  ASSERT_EQ(visit.answers.size(), 3u);
  EXPECT_EQ(visit.answers[1].status, 200) << visit.answers[1].error;
  EXPECT_NE(visit.answers[1].body.find("<string>Lab</string>"), std::string::npos) << visit.answers[1].body;

  // The partner's chat message and clipboard text.
  ASSERT_TRUE(partner->WaitForLine(std::regex("^chat sent$"), Limit())) << partner->Transcript();
  EXPECT_TRUE(browser_->WaitFor(ElementShowing("textview", "Hello from the partner"))) << browser_->error();
  ASSERT_TRUE(partner->WaitForLine(std::regex("^clipboard sent$"), Limit())) << partner->Transcript();
  PasteboardBecomes("from the partner");
  EXPECT_EQ(PasteboardText(), "from the partner");

  // The screenshot: once the chat screen asks for it, the user takes one.
  ASSERT_TRUE(partner->WaitForLine(std::regex("^screenshot requested"), Limit())) << partner->Transcript();
  EXPECT_TRUE(browser_->WaitFor(std::string("[data-title=\"") + kDeviceSessionsStoryTakeScreenshot + "\"]"))
      << browser_->error();
  PlacePicture(photos, "IMG_0001", TwoColourPng(640, 1136), std::nullopt);
  EXPECT_TRUE(partner->WaitForLine(std::regex("^screenshot 320 x 568$"), Limit())) << partner->Transcript();
  EXPECT_TRUE(std::filesystem::exists(home / "screenshot.png"));
  Shot("story-chat");

  // The user answers on the page; a person writes the pasteboard file (a
  // later modification time than the device's write).
  ASSERT_TRUE(SendChatReply("Hi partner", "Hi partner"));
  EXPECT_TRUE(partner->WaitForLine(std::regex(R"(^chat "Hi partner"$)"), Limit())) << partner->Transcript();
  const std::filesystem::file_time_type written = std::filesystem::last_write_time(PasteboardFile());
  std::ofstream(PasteboardFile(), std::ios::binary | std::ios::trunc) << "from the device";
  std::filesystem::last_write_time(PasteboardFile(), written + std::chrono::seconds(1));
  EXPECT_TRUE(partner->WaitForLine(std::regex(R"(^clipboard "from the device"$)"), Limit())) << partner->Transcript();

  // The partner ends the session: first the files cross, each way.
  partner->Signal(SIGTERM);
  EXPECT_TRUE(partner->WaitForLine(std::regex("^" + SessionFileLine("uploaded", "up.bin", sent) + "$"), Limit()))
      << partner->Transcript();
  EXPECT_TRUE(partner->WaitForLine(std::regex("^" + SessionFileLine("downloaded", "down.bin", placed) + "$"), Limit()))
      << partner->Transcript();
  EXPECT_TRUE(DeviceSessionsStoryRead(documents / "up.bin") == sent) << "the device's copy differs";
  EXPECT_TRUE(DeviceSessionsStoryRead(partnerFolder / "down.bin") == placed) << "the partner's copy differs";

  EXPECT_TRUE(partner->WaitForLine(std::regex("^RS 13( |$)"), Limit())) << partner->Transcript();
  EXPECT_TRUE(partner->WaitForLine(std::regex("^remote support ended$"), Limit())) << partner->Transcript();
  EXPECT_EQ(partner->Wait(Limit()), std::optional<int>(0)) << partner->Transcript();
  EXPECT_TRUE(device->WaitForLine(std::regex("^session ended \\(.+\\)$"), Limit())) << device->Transcript();
  EXPECT_TRUE(browser_->WaitFor(ElementShowing("drawn-text", id))) << browser_->error();
  EXPECT_TRUE(browser_->WaitFor(ElementShowing("label", "Ready to connect (secure connection)"))) << browser_->error();
  EXPECT_TRUE(browser_->WaitFor("body:not(:has([data-kind=\"field\"]))")) << browser_->error();
  EXPECT_TRUE(lab->WaitForLine(std::regex("keep-alive: device buddy command type 37 in [0-9]+ piece"), Limit()))
      << lab->Transcript();
}

}  // namespace

}  // namespace oxtest::device_sessions_test
