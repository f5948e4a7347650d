#include "ui/incoming/RemoteSupportConnectDialog.h"

#include <gtest/gtest.h>


#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/LocalizedTextFormat.h"
#include "core/runtime/StringConversion.h"
#include "gui/dialogs/COXMessageBoxHandlerGUI.h"
#include "gui/services/MainThreadCallSetup.h"
#include "ipc/ControlCommandType.h"
#include "platform/ui/AlertController.h"
#include "tests/support/PromptRequests.h"
#include "tests/support/RecordingNetworkSideChannel.h"
#include "tests/support/UiDriver.h"

namespace oxtest::remote_support_connect_dialog_test {

using namespace oxplatform;

std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }
std::string Utf8(const std::wstring& text) { return oxhelper::WStringToString(text); }
std::string Id(const char* id) { return Utf8(oxhelper::LoadLocalizedString(std::string_view(id))); }

class RemoteSupportConnectDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxgui::InstallMainThreadCall();
    boxes_ = std::make_shared<oxgui::COXMessageBoxHandlerGUI>();
    oxgui::COXMessageBoxHandlerGUI::Install(boxes_);
    dialog_ = oxgui::RemoteSupportConnectDialog::Create(handler_);
  }
  void TearDown() override {
    dialog_->Teardown();
    driver_.Pump();
    oxgui::COXMessageBoxHandlerGUI::Install(nullptr);
    oxgui::ResetMainThreadCall();
  }

  // The network side's prompt (command id 800 + n), then the main queue.
  void Request(int n, std::optional<std::wstring> partner, int show = 1) {
    SendPromptRequest(*handler_, n, std::move(partner), show);
    driver_.Pump();
  }
  std::vector<std::pair<int, int>> Answers() const { return PromptAnswers(*channel_); }
  std::string Shown() const {
    const auto alert = driver_.TopAlert();
    if (!alert) return "none";
    std::string text = Text(alert->title()) + "/" + Text(alert->message());
    for (const auto& action : alert->actions()) {
      text += "|" + Text(action->title()) + (action->style() == AlertActionStyle::Cancel ? "(cancel)" : "");
    }
    return text;
  }
  // The box's last button takes the alert's cancel style.
  static std::string Prompt(const std::wstring& partner) {
    return Id("IDS_KQ_ALLOW_REMOTE_SUPPORT") + "/" +
           Utf8(oxhelper::FormatLocalizedText("test", "IDS_ASK_FOR_REMOTE_SUPPORT_ACCESS_TEXT", {partner})) + "|" +
           Id("IDS_CANCEL") + "|" + Id("IDS_FT_ALLOW") + "(cancel)";
  }

  UiDriver driver_;
  std::shared_ptr<RecordingNetworkSideChannel> channel_ = std::make_shared<RecordingNetworkSideChannel>();
  std::shared_ptr<oxgui::IpcDialogCommandHandler> handler_ =
      std::make_shared<oxgui::IpcDialogCommandHandler>(channel_);
  std::shared_ptr<oxgui::COXMessageBoxHandlerGUI> boxes_;
  std::shared_ptr<oxgui::RemoteSupportConnectDialog> dialog_;
};

TEST_F(RemoteSupportConnectDialogTest, TheBoxAsksAboutThePartnerAndEachButtonAnswersOnce) {
  struct Case {
    const char* tap;
    int action;
  };
  for (const Case& c : {Case{"Allow", 0}, Case{"Cancel", 1}}) {
    SCOPED_TRACE(c.tap);
    channel_->Clear();
    Request(1, L"Ann");
    EXPECT_EQ(Shown(), Prompt(L"Ann"));
    EXPECT_NE(Shown().find("Ann"), std::string::npos);
    ASSERT_TRUE(driver_.TapAlertAction(Id(c.tap == std::string("Allow") ? "IDS_FT_ALLOW" : "IDS_CANCEL")));
    driver_.Pump();
    EXPECT_EQ(Answers(), (std::vector<std::pair<int, int>>{{801, c.action}}));
    EXPECT_EQ(Shown(), "none");
    EXPECT_EQ(dialog_->OpenBox(), nullptr);
  }
  // Without the partner's text: an empty name.
  Request(2, std::nullopt);
  EXPECT_EQ(Shown(), Prompt(L""));
}

// While one request is pending, a second is answered 1 at once and shows
// nothing; the box on screen still answers its own request, once.
TEST_F(RemoteSupportConnectDialogTest, ASecondRequestIsDeniedAndTheFirstBoxAnswersOnlyItsOwn) {
  Request(1, L"Ann");
  const std::string first = Shown();
  Request(2, L"Eve");
  EXPECT_EQ(Answers(), (std::vector<std::pair<int, int>>{{802, 1}}));
  EXPECT_EQ(Shown(), first);
  ASSERT_TRUE(driver_.TapAlertAction(Id("IDS_FT_ALLOW")));
  driver_.Pump();
  EXPECT_EQ(Answers(), (std::vector<std::pair<int, int>>{{802, 1}, {801, 0}}));
  EXPECT_EQ(Shown(), "none");
  // Asked again afterwards: shown again.
  Request(3, L"Eve");
  EXPECT_EQ(Shown(), Prompt(L"Eve"));
}

// A close request denies the pending request instead of stranding it, then
// takes the box off the screen.
TEST_F(RemoteSupportConnectDialogTest, ACloseDeniesThePendingRequestAndClosesTheBox) {
  Request(1, L"Ann");
  ASSERT_NE(Shown(), "none");
  Request(1, L"Ann", 0);
  EXPECT_EQ(Answers(), (std::vector<std::pair<int, int>>{{801, 1}}));
  EXPECT_EQ(Shown(), "none");
  EXPECT_EQ(dialog_->OpenBox(), nullptr);
  // A close with nothing pending answers nothing.
  Request(2, L"Ann", 0);
  EXPECT_EQ(Answers().size(), 1u);
}

// A second login's prompt, denied at once while the first is on screen, and
// then dropped by its login: its close names its own request, which is
// answered already, and leaves the first box and its request alone. The same
// for a close of a request never seen.
TEST_F(RemoteSupportConnectDialogTest, AnotherLoginsCloseLeavesTheBoxOnScreenAndItsRequestPending) {
  Request(1, L"Ann");
  const std::string first = Shown();
  ASSERT_EQ(first, Prompt(L"Ann"));
  Request(2, L"Eve");
  Request(2, L"Eve", 0);
  Request(9, L"Eve", 0);
  EXPECT_EQ(Shown(), first);
  EXPECT_NE(dialog_->OpenBox(), nullptr);
  EXPECT_EQ(Answers(), (std::vector<std::pair<int, int>>{{802, 1}}));
  ASSERT_TRUE(driver_.TapAlertAction(Id("IDS_FT_ALLOW")));
  driver_.Pump();
  EXPECT_EQ(Answers(), (std::vector<std::pair<int, int>>{{802, 1}, {801, 0}}));
  // Its own close after the answer changes nothing either.
  Request(1, L"Ann", 0);
  EXPECT_EQ(Answers().size(), 2u);
}

TEST_F(RemoteSupportConnectDialogTest, TeardownUnregistersAndClosesTheBox) {
  Request(1, L"Ann");
  dialog_->Teardown();
  driver_.Pump();
  EXPECT_EQ(Shown(), "none");
  EXPECT_EQ(Answers(), (std::vector<std::pair<int, int>>{{801, 1}}));
  // With nothing left to show it, a later request is denied at once.
  Request(2, L"Ann");
  EXPECT_EQ(Shown(), "none");
  EXPECT_EQ(Answers(), (std::vector<std::pair<int, int>>{{801, 1}, {802, 1}}));
}

}  // namespace oxtest::remote_support_connect_dialog_test
