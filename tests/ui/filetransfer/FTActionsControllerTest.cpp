/*
 * Checks the action sheet for a file list: which actions it offers for each pair of flags, and
 * which block runs when an action is tapped. The first test only inspects the sheet's contents,
 * while the second presents it on a real window and taps it through the UI driver. Expected titles
 * go through the same translation lookup as the sheet, so the fixture sets the bundle before a
 * sheet is built and resets the shared translation state afterwards.
 */
#include "ui/filetransfer/FTActionsController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/runtime/NSStringTranslation.h"
#include "platform/Bundle.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/support/UiDriver.h"

namespace oxtest::ft_actions_controller_test {

namespace {

using namespace oxplatform;
using oxgui::FTActionsController;

// A missing text becomes "(nil)", so a null title shows up as a failed comparison and is not
// dereferenced.
std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }
std::string T(const char* id) { return Text(oxhelper::TLC(id)); }

class FTActionsControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::ResetTranslationForTesting();
    oxhelper::SetBundleForTranslation(Bundle::mainBundle());
    window = std::make_shared<Window>();
    // The second test presents its sheets from this controller, so it has to be in a visible
    // window, and the pump lets that settle first.
    window->setRootViewController(std::make_shared<ViewController>());
    window->makeKeyAndVisible();
    driver.Pump();
  }
  void TearDown() override {
    // Hides the window and pumps before releasing it, so that work still queued for it runs while
    // it exists.
    window->setHidden(true);
    driver.Pump();
    window.reset();
    oxhelper::ResetTranslationForTesting();
  }

  UiDriver driver;
  std::shared_ptr<Window> window;
};

TEST_F(FTActionsControllerTest, TheFlagsChooseTheActionsInOrder) {
  struct Case {
    bool canEdit;
    bool hasSession;
    std::vector<std::string> actions;  // "<title id> <style>"
  };
  const Case cases[] = {
      {false, false, {"IDS_CANCEL cancel"}},
      {false, true, {"IDS_FT_DISCONNECT destructive", "IDS_CANCEL cancel"}},
      {true, false, {"IDS_FT_EDIT default", "IDS_FT_CREATE_FOLDER default", "IDS_CANCEL cancel"}},
      {true, true,
       {"IDS_FT_EDIT default", "IDS_FT_CREATE_FOLDER default", "IDS_FT_DISCONNECT destructive", "IDS_CANCEL cancel"}},
  };
  for (const Case& c : cases) {
    // Names the failing case by its two flags, for example "10" for canEdit without a session.
    SCOPED_TRACE(std::to_string(c.canEdit) + std::to_string(c.hasSession));
    // Empty blocks are enough because no action is tapped here.
    auto sheet = FTActionsController::actionsControllerWithEditBlock({}, {}, {}, c.canEdit, c.hasSession);
    EXPECT_EQ(sheet->preferredStyle(), AlertControllerStyle::ActionSheet);
    EXPECT_EQ(sheet->modalPresentationStyle(), ModalPresentationStyle::Popover);
    EXPECT_EQ(Text(sheet->title()), T("IDS_TB_ACTIONS_TITLE"));
    EXPECT_EQ(Text(sheet->message()), "");
    std::vector<std::string> expected;
    for (const std::string& entry : c.actions) {
      // Splits an entry at its first space and translates only the id. "IDS_FT_EDIT default"
      // becomes the translated title followed by " default"; the second part keeps its space,
      // which matches how the shown lines are joined below.
      const auto space = entry.find(' ');
      expected.push_back(T(entry.substr(0, space).c_str()) + entry.substr(space));
    }
    std::vector<std::string> shown;
    for (const auto& action : sheet->actions())
      shown.push_back(Text(action->title()) + " " + AlertActionStyleName(action->style()));
    // Comparing whole vectors checks the order and the number of actions as well as their titles
    // and styles.
    EXPECT_EQ(shown, expected);
  }
}

TEST_F(FTActionsControllerTest, EachActionRunsItsOwnBlockAndCancelNone) {
  struct Case {
    const char* titleId;
    std::vector<std::string> calls;
  };
  for (const Case& c : {Case{"IDS_FT_EDIT", {"edit"}}, Case{"IDS_FT_CREATE_FOLDER", {"create"}},
                        Case{"IDS_FT_DISCONNECT", {"disconnect"}}, Case{"IDS_CANCEL", {}}}) {
    SCOPED_TRACE(c.titleId);
    std::vector<std::string> calls;
    // Both flags are set so that all four actions are present in each round. The blocks refer to
    // this round's list, which outlives the tap.
    auto sheet = FTActionsController::actionsControllerWithEditBlock(
        [&] { calls.push_back("edit"); }, [&] { calls.push_back("create"); }, [&] { calls.push_back("disconnect"); },
        true, true);
    ASSERT_TRUE(window->rootViewController()->presentViewController(sheet, false));
    driver.Pump();
    ASSERT_TRUE(driver.TapAlertAction(T(c.titleId)));
    driver.Pump();
    // The sheet must be gone before the next round presents its own from the same controller.
    EXPECT_FALSE(driver.TopAlert());
    EXPECT_EQ(calls, c.calls);
  }
}

}  // namespace

}  // namespace oxtest::ft_actions_controller_test
