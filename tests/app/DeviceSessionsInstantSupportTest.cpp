// Instant support between the programs, in the world of DeviceSessions.h:
// the device opens an instant-support link (oxbrindle --open-url), shows the
// service-session screen with its session code and registers the code with
// the lab's backend; a partner asks the lab for that code (oxpartner
// --session-code) and logs in with the session's password once the user
// allows it on the page; a backend that refuses the code makes the device
// show why and, after OK, the main screen.

#include "tests/app/DeviceSessions.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ChildProgram.h"

namespace oxtest::device_sessions_test {

namespace {

constexpr char kLink[] = "oxsqcustomer1://instantsupport?sid=S12-345-678";
constexpr char kPassword[] = "session password";

// The device's ID as the lab's lines name it (no blanks).
std::string Digits(const std::string& id) {
  std::string digits;
  for (const char c : id) {
    if (c != ' ') digits.push_back(c);
  }
  return digits;
}

// True when the badge's caption is drawn over its badge (an image that
// fills the place it was drawn in and holds the caption: the caption is
// white), left of the code on the same row.
constexpr char kCaptionOnItsBadge[] = R"((() => {
  const caption = document.querySelector('[data-kind="drawn-text"][data-title="Session code"]');
  const code = document.querySelector('[data-kind="drawn-text"][data-title="s12-345-678"]');
  if (!caption || !code) return false;
  const c = caption.getBoundingClientRect();
  const k = code.getBoundingClientRect();
  const holds = (b) => b.left <= c.left && b.top <= c.top && b.right >= c.right && b.bottom >= c.bottom;
  const badge = [...caption.parentElement.querySelectorAll('img[data-kind="drawn-image"]')].find(
      (image) => holds(image.getBoundingClientRect()) && getComputedStyle(image).objectFit === "fill");
  return !!badge && c.right < k.left && Math.abs(c.top - k.top) < 1;
})())";

class DeviceSessionsInstantSupport : public DeviceSessions {
 protected:
  std::vector<std::string> LabOptions() const override { return {"--instant-support-password", kPassword}; }

  // The device opened the link once online and registered its code with the
  // lab; its page shows the screen's badge.
  void StartWithTheLink() {
    StartDevice({"--open-url", kLink});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(Said(*device, "^url: taken$")) << device->Transcript();
    EXPECT_TRUE(lab->WaitForLine(
        std::regex("configuration: " + Digits(id) + " registers as provider 17 with session code 12345678$"), Limit()))
        << lab->Transcript();
  }
};

class DeviceSessionsInstantSupportRefused : public DeviceSessions {
 protected:
  std::vector<std::string> LabOptions() const override { return {"--instant-support-error", "2"}; }
};

// The link's screen shows "Session code" on its badge beside the code; a partner with a
// wrong password is refused without a prompt; one with the session's password
// is given the device's route by the lab and logs in once the user allows it.
TEST_F(DeviceSessionsInstantSupport, APartnerWithTheCodesPasswordLogsInOnceAllowed) {
  if (!NeedBrowser()) return;
  StartWithTheLink();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(OpenPage());
  EXPECT_TRUE(browser_->WaitFor("[data-title=\"s12-345-678\"]")) << browser_->error();
  EXPECT_EQ(browser_->Evaluate(kCaptionOnItsBadge), Json::Value(true));
  Shot("service-session");

  const struct {
    const char* name;
    const char* password;
    const char* partnerLine;
    int exit;
  } cases[] = {
      {"wrong-password", "not the password", "^refused: the device refused the login", 1},
      {"password", kPassword, "^logged in$", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto partner =
        Partner({"--session-code", "s12-345-678", "--password", c.password, "--seconds", "1"}, std::string("partner-") + c.name);
    EXPECT_TRUE(lab->WaitForLine(
        std::regex("instant-support code 12345678 of " + Digits(id) + ": connection request sent$"), Limit()))
        << lab->Transcript();
    const std::string partnerId = AskingPartner();
    EXPECT_TRUE(partner->WaitForLine(std::regex("^router paired with " + id + "$"), Limit())) << partner->Transcript();
    if (c.exit == 0) {
      ASSERT_TRUE(PromptShownFor(partnerId));
      Shot("prompt");
      ASSERT_TRUE(Click("Allow"));
    }
    EXPECT_TRUE(partner->WaitForLine(std::regex(c.partnerLine), Limit())) << partner->Transcript();
    EXPECT_EQ(partner->Wait(Limit()), c.exit) << partner->Transcript();
    EXPECT_TRUE(device->WaitForLine(std::regex("^session ended \\(.+\\)$"), Limit())) << device->Transcript();
  }
  // A code no device holds gets no route.
  auto stranger = Partner({"--session-code", "s98-765-432", "--password", kPassword}, "partner-unknown");
  EXPECT_TRUE(stranger->WaitForLine(std::regex("^refused: no route: SessionCodeUnknown$"), Limit()))
      << stranger->Transcript();
  EXPECT_EQ(stranger->Wait(Limit()), 1) << stranger->Transcript();
}

// The backend answers the registration with error 2: the screen goes, the
// box names the expired code, and after OK the main screen shows.
TEST_F(DeviceSessionsInstantSupportRefused, AnExpiredCodeIsShownAndOkLeavesTheMainScreen) {
  if (!NeedBrowser()) return;
  StartDevice({"--open-url", kLink});
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(Said(*device, "^url: taken$")) << device->Transcript();
  EXPECT_TRUE(lab->WaitForLine(std::regex("registers as provider 17 with session code 12345678; answered with "
                                          "instant-support error 2$"),
                               Limit()))
      << lab->Transcript();
  ASSERT_TRUE(OpenPage());
  ASSERT_TRUE(browser_->WaitText(".alert .title", "Unable to connect")) << browser_->error();
  EXPECT_EQ(browser_->Text(".alert .message"), "This session code has expired.");
  Shot("expired");
  ASSERT_TRUE(Click("OK"));
  EXPECT_TRUE(browser_->WaitFor("body:not(:has(.alert))")) << browser_->error();
  EXPECT_TRUE(browser_->WaitFor(ElementShowing("drawn-text", id))) << browser_->error();
  EXPECT_TRUE(browser_->WaitFor("body:not(:has([data-title=\"Session code\"]))")) << browser_->error();
  Shot("main-screen");
}

}  // namespace

}  // namespace oxtest::device_sessions_test
