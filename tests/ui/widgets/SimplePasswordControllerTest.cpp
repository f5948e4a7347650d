// The password prompt as the user meets it: in the alert window, through the
// UI driver; the test's thread is the main thread.
#include "ui/widgets/SimplePasswordController.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/NSStringTranslation.h"
#include "platform/Bundle.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/TextField.h"
#include "tests/support/UiDriver.h"
#include "ui/alerts/OXUniversalAlert.h"

namespace oxtest::simple_password_controller_test {

namespace {

using oxgui::SimplePasswordController;
using oxplatform::PlatformString;
using oxplatform::PlatformStringRef;

// Builds the platform's string type from UTF-8, so that titles, messages and field texts can be
// written as plain literals.
PlatformStringRef S(const std::string& text) { return PlatformString::StringWithUtf8(text); }
// A null string becomes "(nil)", so a missing text never compares equal to an empty one.
std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

class SimplePasswordControllerTest : public ::testing::Test {
 protected:
  // Titles are looked up through TLC in the main bundle, both here and in Ok(). Starting from a
  // reset translation keeps the lookups independent of what an earlier test left behind.
  void SetUp() override {
    oxhelper::ResetTranslationForTesting();
    oxhelper::SetBundleForTranslation(oxplatform::Bundle::mainBundle());
  }
  void TearDown() override {
    // A test may end with its alert still up. It is dismissed without animation, and the pump
    // below runs whatever that queued before the translation is reset.
    if (const auto alert = driver.TopAlert()) alert->dismissViewControllerAnimated(false, {});
    driver.Pump();
    oxhelper::ResetTranslationForTesting();
  }

  // A prompt that records what reached its blocks, shown.
  std::shared_ptr<SimplePasswordController> Shown(const std::optional<std::string>& placeholder = std::nullopt) {
    // Both blocks write to the same vector: the OK block adds the entered text, the cancel block
    // the word "cancelled". One comparison therefore shows which block ran, how often and with
    // what text.
    auto prompt = SimplePasswordController::initWithTitle(
        S("Password"), S("for the share"), [this](const PlatformStringRef& text) { results.push_back(Text(text)); },
        [this] { results.push_back("cancelled"); });
    // Set before show(). Without an argument the property stays as the initializer left it, which
    // is the case of a prompt with no placeholder.
    if (placeholder) prompt->passwordPlaceholder = S(*placeholder);
    prompt->show();
    EXPECT_FALSE(driver.TopAlert()) << "shown on the main queue, not at once";
    driver.Pump();
    return prompt;
  }
  // Gives null unless the alert on top has exactly one text field, so a test that asserts on the
  // result checks the count as well.
  std::shared_ptr<oxplatform::TextField> Field() const {
    const auto alert = driver.TopAlert();
    return alert && alert->textFields().size() == 1 ? alert->textFields()[0] : nullptr;
  }
  // Finds the action by its translated title, not by its position. The result is null when no
  // alert is up or no title matches.
  std::shared_ptr<oxplatform::AlertAction> Ok() const {
    const auto alert = driver.TopAlert();
    if (!alert) return nullptr;
    for (const auto& action : alert->actions()) {
      if (Text(action->title()) == Text(oxhelper::TLC("IDS_OK"))) return action;
    }
    return nullptr;
  }

  UiDriver driver;
  std::vector<std::string> results;
};

TEST_F(SimplePasswordControllerTest, TheAlertHasASecureFieldAndOkBeforeCancel) {
  const auto prompt = Shown();
  const auto alert = driver.TopAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(Text(alert->title()), "Password");
  EXPECT_EQ(Text(alert->message()), "for the share");
  ASSERT_EQ(alert->actions().size(), 2u);
  EXPECT_EQ(Text(alert->actions()[0]->title()), Text(oxhelper::TLC("IDS_OK")));
  EXPECT_EQ(alert->actions()[0]->style(), oxplatform::AlertActionStyle::Default);
  // No placeholder was given here, so OK starts out enabled although the field is still empty.
  EXPECT_TRUE(alert->actions()[0]->isEnabled());
  EXPECT_EQ(Text(alert->actions()[1]->title()), Text(oxhelper::TLC("IDS_CANCEL")));
  EXPECT_EQ(alert->actions()[1]->style(), oxplatform::AlertActionStyle::Cancel);
  ASSERT_TRUE(Field());
  EXPECT_TRUE(Field()->isSecureTextEntry());
  EXPECT_EQ(Text(Field()->text()), "");
  // The weak okAction refers to the very action on the alert, so a change of its enabled state
  // shows on the visible button.
  EXPECT_EQ(prompt->okAction.lock(), alert->actions()[0]);

  ASSERT_TRUE(driver.TypeText(*Field(), "s3cret"));
  ASSERT_TRUE(driver.TapAlertAction(Text(oxhelper::TLC("IDS_OK"))));
  driver.Pump();
  EXPECT_EQ(results, (std::vector<std::string>{"s3cret"}));
  EXPECT_FALSE(driver.TopAlert());
}

TEST_F(SimplePasswordControllerTest, OkIsEnabledOnlyForATextNeitherEmptyNorThePlaceholder) {
  const auto prompt = Shown("\u2022\u2022\u2022\u2022");
  const auto field = Field();
  ASSERT_TRUE(field);
  field->setText(S("\u2022\u2022\u2022\u2022"));  // the caller shows the stored password's stand-in
  // The last row is one bullet shorter than the placeholder and still enables OK: the whole text
  // is compared, not the kind of character.
  const struct {
    const char* text;
    bool enabled;
  } cases[] = {{"\u2022\u2022\u2022\u2022", false}, {"", false}, {"x", true}, {"\u2022\u2022\u2022", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The user's edit that leaves this text: select all, paste it (or delete).
    field->setSelectedRange({0, field->text()->Length()});
    if (*c.text) {
      ASSERT_TRUE(driver.PasteText(*field, c.text));
    } else {
      // An empty target text is reached by deleting the selection. For the second row that removes
      // the four bullets left by the first.
      ASSERT_TRUE(driver.DeleteBackward(*field));
    }
    EXPECT_EQ(Text(field->text()), c.text);
    EXPECT_EQ(Ok()->isEnabled(), c.enabled);
  }
}

TEST_F(SimplePasswordControllerTest, TheFirstEditClearsThePlaceholderALaterOneDoesNot) {
  const auto prompt = Shown("\u2022\u2022\u2022\u2022");
  const auto field = Field();
  ASSERT_TRUE(field);
  field->setText(S("\u2022\u2022\u2022\u2022"));
  // Typing starts the editing, which empties the field before the letter goes in. Without that the
  // text would be the four bullets followed by "a".
  ASSERT_TRUE(driver.TypeText(*field, "a"));
  EXPECT_EQ(Text(field->text()), "a") << "the stand-in went at the first edit";
  // The action for the start of editing is gone after its first run. That is why the second round
  // of editing below keeps the bullets.
  EXPECT_EQ(field->actionCount(oxplatform::ControlEvent::kEditingDidBegin), 0u);

  // Editing again, with the stand-in back in the field: it stays.
  ASSERT_TRUE(field->resignFirstResponder());
  field->setText(S("\u2022\u2022\u2022\u2022"));
  ASSERT_TRUE(driver.TypeText(*field, "b"));
  EXPECT_EQ(Text(field->text()), "\u2022\u2022\u2022\u2022b");
  EXPECT_TRUE(Ok()->isEnabled());
}

TEST_F(SimplePasswordControllerTest, ACancelFromAnotherThreadDismissesOnTheMainThreadWithoutABlock) {
  const auto prompt = Shown();
  // The join guarantees that cancel() has returned before the alert is looked at, so an alert
  // still on screen means the dismissal was only queued.
  std::thread([&] { prompt->cancel(); }).join();
  EXPECT_TRUE(driver.TopAlert()) << "dismissed on the main queue, not at once";
  driver.Pump();
  EXPECT_FALSE(driver.TopAlert());
  // Cancelling from code closes the alert silently. Only the alert's own cancel action, tapped
  // below, reports to the caller.
  EXPECT_TRUE(results.empty());

  // The cancel action calls the cancel block.
  const auto second = Shown();
  ASSERT_TRUE(driver.TapAlertAction(Text(oxhelper::TLC("IDS_CANCEL"))));
  driver.Pump();
  EXPECT_EQ(results, (std::vector<std::string>{"cancelled"}));
}

TEST_F(SimplePasswordControllerTest, AfterTheCallerReleasedThePromptNoBlockRunsAndTheFieldHasNoTarget) {
  auto prompt = Shown();
  const auto field = Field();
  ASSERT_TRUE(field);
  // The alert stays on the screen (whoever else holds it); the prompt goes.
  const std::shared_ptr<oxgui::OXUniversalAlert> alert = prompt->alertController;
  // The weak pointer expires only if nothing else owns the prompt. An action block or text field
  // target holding it strongly would keep it alive here.
  std::weak_ptr<SimplePasswordController> gone = prompt;
  prompt.reset();
  EXPECT_TRUE(gone.expired());
  ASSERT_TRUE(driver.TypeText(*field, "x"));
  // The field outlives the prompt, so an action left registered on it would have nobody to serve.
  EXPECT_EQ(field->actionCount(oxplatform::ControlEvent::kAllEditingEvents), 0u);
  // The OK action can still be tapped after the prompt is gone, but it has no prompt to report to
  // and the caller's block stays silent.
  EXPECT_TRUE(driver.TapAlertAction(Text(oxhelper::TLC("IDS_OK"))));
  driver.Pump();
  EXPECT_TRUE(results.empty());
}

}  // namespace

}  // namespace oxtest::simple_password_controller_test
