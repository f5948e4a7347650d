/*
 * Exercises the alert and action sheet wrappers from construction through presentation to a tap or
 * a dismissal. Actions are added before presenting, and the driver is pumped after presenting and
 * again after a tap, so that the queued interface work is done before the result is read. Alerts
 * can go into a shared alert window or onto a given view controller; sheets are shown on a
 * controller. The outcome also depends on process-wide settings for alert availability, device and
 * edition, which the fixture puts back.
 */
#include "ui/alerts/OXUniversalAlert.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/runtime/Edition.h"
#include "platform/DeviceProfile.h"
#include "platform/PlatformException.h"
#include "tests/support/UiDriver.h"

namespace oxtest::ox_universal_alert_test {

using namespace oxplatform;
using oxgui::OXUniversalActionSheet;
using oxgui::OXUniversalAlert;
using oxgui::OXUniversalAlertImplAlertController;

PlatformStringRef S(const char* text) { return PlatformString::StringWithUtf8(text); }
std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

class OXUniversalAlertTest : public ::testing::Test {
 protected:
  // These three settings outlive a test. Without the reset, a tablet profile or a low edition set
  // by one test would change the orientations seen by another.
  void TearDown() override {
    AlertController::SetAvailableForTesting(true);
    ResetDeviceProfile();
    oxhelper::SetEdition(oxhelper::kApplicationEdition);
  }

  UiDriver driver_;
};

// Styles 1 and 2 give a text field, and just 1 hides what is typed. Style 7 is expected to behave
// like 0: no field, and the block still runs.
TEST_F(OXUniversalAlertTest, TheFieldOfTheAlertStyleReachesTheActionBlock) {
  struct Case {
    unsigned style;
    bool field;
    bool secure;
  };
  for (const Case& c : {Case{0, false, false}, Case{1, true, true}, Case{2, true, false}, Case{7, false, false}}) {
    SCOPED_TRACE(c.style);
    auto alert = OXUniversalAlert::initAlertWithTitle(S("T"), S("M"), c.style, S("abc"));
    std::vector<std::optional<std::string>> received;
    alert->actionWithTitle(S("Go"), oxgui::kActionStyleDefault,
                           [&](const std::optional<PlatformStringRef>& text) {
                             // The outer optional tells "no field" from a field whose text is nil:
                             // the first is recorded as nullopt, the second as "(nil)".
                             received.push_back(text ? std::optional<std::string>(Text(*text)) : std::nullopt);
                           });
    alert->presentInAlertWindow();
    driver_.Pump();
    const auto shown = driver_.TopAlert();
    ASSERT_TRUE(shown);
    EXPECT_EQ(Text(shown->title()), "T");
    EXPECT_EQ(Text(shown->message()), "M");
    ASSERT_EQ(shown->textFields().size(), c.field ? 1u : 0u);
    if (c.field) {
      EXPECT_EQ(shown->textFields()[0]->isSecureTextEntry(), c.secure);
      EXPECT_EQ(Text(shown->textFields()[0]->text()), "abc");
      // Replacing "abc" shows that the block gets the text as it stands at the tap, not the one
      // given at construction.
      shown->textFields()[0]->setText(S("typed"));
    }
    ASSERT_TRUE(driver_.TapAlertAction("Go"));
    driver_.Pump();
    // Comparing the whole vector also proves that one tap ran the block once.
    EXPECT_EQ(received, (std::vector<std::optional<std::string>>{
                            c.field ? std::optional<std::string>("typed") : std::nullopt}));
    EXPECT_FALSE(driver_.TopAlert());
  }
}

TEST_F(OXUniversalAlertTest, AlertsInTheAlertWindowStackAndTheWindowHidesWithTheLast) {
  auto first = OXUniversalAlert::initDefaultAlertWithTitle(S("first"), S(""));
  auto second = OXUniversalAlert::initDefaultAlertWithTitle(S("second"), S(""));
  int dismissed = 0;
  first->actionWithTitle(S("A"), oxgui::kActionStyleCancel, {});
  second->actionWithTitle(S("B"), oxgui::kActionStyleDefault, {});
  first->presentInAlertWindow();
  second->presentInAlertWindow();
  driver_.Pump();
  const auto window = OXUniversalAlertImplAlertController::alertWindow();
  // One level above normal keeps the alert window in front of the application's ordinary windows.
  EXPECT_EQ(window->windowLevel(), Window::kNormalLevel + 1);
  ASSERT_EQ(Text(driver_.TopAlert()->title()), "second");
  // The second alert is presented by the first one, not by the window's root, so closing the
  // second uncovers the first.
  EXPECT_EQ(Text(driver_.TopAlert()->presentingViewController()->title()), "first");
  EXPECT_EQ(driver_.TopAlert()->actions()[0]->style(), AlertActionStyle::Default);

  ASSERT_TRUE(driver_.TapAlertAction("B"));
  driver_.Pump();
  // The window has to stay while "first" is still shown in it; hiding it here would take that
  // alert off the screen too.
  EXPECT_FALSE(window->isHidden());
  ASSERT_EQ(Text(driver_.TopAlert()->title()), "first");
  EXPECT_EQ(driver_.TopAlert()->actions()[0]->style(), AlertActionStyle::Cancel);

  // A dismissal runs the dismiss block once and hides the emptied window.
  auto impl = std::dynamic_pointer_cast<OXUniversalAlertImplAlertController>(first->impl);
  // presentInAlertWindow takes no dismissal callback, so the block is set on the implementation
  // itself. It captures a local by reference and has to run before the test ends.
  impl->dismissBlock = [&] { ++dismissed; };
  // Both dismissals are asked for before the pump, so the second one arrives while the first may
  // still be under way. The block must count 1, not 2.
  first->dismissAnimated(false);
  first->dismissAnimated(false);
  driver_.Pump();
  EXPECT_EQ(dismissed, 1);
  EXPECT_TRUE(window->isHidden());
  EXPECT_FALSE(driver_.TopAlert());
}

TEST_F(OXUniversalAlertTest, TheAlertWindowTurnsAsTheDeviceAndEditionAllow) {
  struct Case {
    UserInterfaceIdiom idiom;
    std::uint32_t edition;
    unsigned mask;
  };
  // Mask 2 has a single bit set, while 30 is 2 + 4 + 8 + 16, four orientations. A phone gets the
  // single one at edition 21 and the four at 28; a tablet gets the four even at 21.
  for (const Case& c : {Case{UserInterfaceIdiom::Phone, 21, 2}, Case{UserInterfaceIdiom::Phone, 28, 30},
                        Case{UserInterfaceIdiom::Pad, 21, 30}}) {
    SCOPED_TRACE(c.edition);
    DeviceProfile profile;
    profile.idiom = c.idiom;
    SetDeviceProfile(profile);
    oxhelper::SetEdition(c.edition);
    // Nothing else holds the window: each case makes a new one.
    auto window = OXUniversalAlertImplAlertController::alertWindow();
    EXPECT_FALSE(window->isHidden());
    EXPECT_EQ(window->rootViewController()->supportedInterfaceOrientations(), c.mask);
    // The window was visible as soon as it was made, so it is hidden again before the local
    // reference goes at the end of the pass.
    window->setHidden(true);
  }
}

TEST_F(OXUniversalAlertTest, WithoutTheAlertControllerAlertsRaiseAndSheetsDoNothing) {
  AlertController::SetAvailableForTesting(false);
  // The alert fails while it is being constructed, not later when presented, so callers have to be
  // ready for the exception at creation.
  try {
    OXUniversalAlert::initDefaultAlertWithTitle(S("T"), S("M"));
    FAIL() << "no exception";
  } catch (const PlatformException& e) {
    EXPECT_EQ(e.name(), "NoAlertImplementationAvailable");
    EXPECT_EQ(e.reason(), "AlertController and AlertView not supported by this iOS Version");
  }
  OXUniversalActionSheet sheet(S("S"));
  // A sheet takes the other way out: construction succeeds with a null impl, and the calls below
  // must accept that and leave the controller without anything presented.
  EXPECT_FALSE(sheet.impl);
  auto root = std::make_shared<ViewController>();
  sheet.actionWithTitle(S("x"), 0, {});
  sheet.presentInViewController(root, nullptr, {}, true);
  sheet.dismissAnimated(true);
  EXPECT_FALSE(root->presentedViewController());
}

TEST_F(OXUniversalAlertTest, ASheetMapsTheDestructiveStyleAndReportsItsDismissal) {
  auto window = std::make_shared<Window>();
  auto root = std::make_shared<ViewController>();
  // The sheet is presented on this controller, which therefore needs a visible window around it.
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  OXUniversalActionSheet sheet(S("S"));
  std::vector<std::string> journal;
  sheet.actionWithTitle(S("Erase"), oxgui::kActionStyleDestructive, [&] { journal.push_back("erase"); });
  sheet.actionWithTitle(S("Keep"), oxgui::kActionStyleCancel, {});
  sheet.presentInViewController(root, nullptr, [&] { journal.push_back("dismissed"); }, true);
  driver_.Pump();
  const auto shown = driver_.TopAlert();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->preferredStyle(), AlertControllerStyle::ActionSheet);
  EXPECT_EQ(shown->actions()[0]->style(), AlertActionStyle::Destructive);
  EXPECT_EQ(shown->actions()[1]->style(), AlertActionStyle::Cancel);
  ASSERT_TRUE(driver_.TapAlertAction("Erase"));
  driver_.Pump();
  // The action's own block comes first and the dismissal callback second, so the callback can rely
  // on what the action did.
  EXPECT_EQ(journal, (std::vector<std::string>{"erase", "dismissed"}));

  // An alert maps the same style to the default one.
  auto alert = OXUniversalAlert::initDefaultAlertWithTitle(S("A"), S(""));
  // Compare the sheet above, where the same constant gave Destructive. Code that needs the
  // destructive look cannot get it from an alert.
  EXPECT_EQ(alert->actionWithTitle(S("Erase"), oxgui::kActionStyleDestructive, {})->style(),
            AlertActionStyle::Default);
}

TEST_F(OXUniversalAlertTest, AnActionOfAGoneAlertDoesNothing) {
  auto window = std::make_shared<Window>();
  auto root = std::make_shared<ViewController>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  int calls = 0;
  auto alert = OXUniversalAlert::initDefaultAlertWithTitle(S("A"), S(""));
  alert->actionWithTitle(S("Go"), oxgui::kActionStyleDefault, [&](const auto&) { ++calls; });
  alert->presentInViewController(root, nullptr, [&] { ++calls; }, true);
  driver_.Pump();
  // The platform alert stays on screen after its wrapper is gone, so "Go" can still be tapped.
  // Both the action block and the dismissal callback would raise calls, and neither may run.
  // Whoever wants them must keep the wrapper alive while the alert is shown.
  alert.reset();
  ASSERT_TRUE(driver_.TapAlertAction("Go"));
  driver_.Pump();
  EXPECT_EQ(calls, 0);
}

}  // namespace oxtest::ox_universal_alert_test
