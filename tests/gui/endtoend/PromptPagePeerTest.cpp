// The partner's prompt on the screens page, answered in the browser as a
// person answers it: the device's screen over the GUI side's end-to-end
// world, the page served from the scenario's process, the partner's login
// played over the legacy channel.
#include <gtest/gtest.h>

#include <string>

#include "tests/gui/endtoend/MilestoneCScreen.h"
#include "tests/support/ScreenPageFixture.h"

namespace oxtest::prompt_page_peer_test {

namespace {

using namespace oxtest::milestone_c;

class PromptPagePeerTest : public ScreenPageTest {
 protected:
  // The partner "Ann" asks; the page shows the prompt, the test clicks the
  // button with the text of `buttonId` and returns the partner's outcome.
  void AnswerOnThePage(const char* buttonId, const std::string& shot) {
    MilestoneCRun run;
    ASSERT_TRUE(run.Ready());
    ASSERT_TRUE(run.device.ConnectPartner());
    ASSERT_TRUE(OpenPage());

    auto login = PartnerLogin(run.device, AnnScript());
    ASSERT_TRUE(browser->WaitText(".alert .title", Id("IDS_KQ_ALLOW_REMOTE_SUPPORT"))) << browser->error();
    EXPECT_NE(browser->Text(".alert .message").find("Ann"), std::string::npos);
    Shot(shot);
    ASSERT_TRUE(ClickButton(Id(buttonId)));
    outcome = Outcome(run.device, login);
    // The page follows: the prompt is gone.
    EXPECT_TRUE(browser->WaitFor("body:not(:has(.alert))")) << browser->error();
    EXPECT_EQ(run.screen.Shown(), "none");
    // An admitted partner's session is handed over once the partner has
    // named its mode, after its own outcome: that is waited for.
    if (outcome.end == LoginOutcome::End::Accepted) {
      run.device.Eventually([&] { return !run.device.owner->HandOvers().empty(); });
    }
    handedOver = run.device.owner->HandOvers().size();
    rejectedStatus = run.device.Eventually(
        [&] { return GuiGotStatus(run.device, L"IDS_STATUS_AUTHENTICATIONREJECTED", 2); });
    denied = run.log.Contains(L"AuthenticationSmartAccess_Passive::NextStep: user confirmation denied", 200);
  }

  LoginOutcome outcome;
  std::size_t handedOver = 0;
  bool rejectedStatus = false;
  bool denied = false;
};

TEST_F(PromptPagePeerTest, AllowClickedOnThePageAdmitsThePartner) {
  startworld::InChild([&] {
    AnswerOnThePage("IDS_FT_ALLOW", "prompt-allow");
    EXPECT_EQ(outcome.end, LoginOutcome::End::Accepted) << outcome.failure;
    EXPECT_EQ(outcome.authenticated, 1);
    EXPECT_EQ(handedOver, 1u);
  });
}

TEST_F(PromptPagePeerTest, CancelClickedOnThePageRefusesThePartner) {
  startworld::InChild([&] {
    AnswerOnThePage("IDS_CANCEL", "prompt-cancel");
    ExpectRefused(outcome, 4);
    EXPECT_TRUE(denied);
    EXPECT_TRUE(rejectedStatus);
    EXPECT_EQ(handedOver, 0u);
  });
}

}  // namespace

}  // namespace oxtest::prompt_page_peer_test
