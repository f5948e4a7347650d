/*
 * Checks how a message box model becomes a platform alert and how its end is reported to the
 * owner. A test fills the model, shows it through a shared wrapper, pumps the driver so that the
 * queued work runs, taps an action and pumps again. Button callbacks and the owner's close
 * callback write into one journal, so its contents prove both the order and the number of calls.
 */
#include "ui/alerts/MessageBoxUIWrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/AlertController.h"
#include "tests/support/UiDriver.h"

namespace oxtest::message_box_ui_wrapper_test {

using namespace oxplatform;
using oxgui::MessageBoxModel;
using oxgui::MessageBoxUIWrapper;

std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

// "title|OK (default)|..." of the top alert.
std::string Describe(const std::shared_ptr<AlertController>& alert) {
  if (!alert) return "none";
  // The form is title, slash, message, then a bar and a title for each action. A nil text reads
  // "(nil)" while an empty one leaves nothing, and only the cancel style is marked, so the other
  // styles look alike here.
  std::string text = Text(alert->title()) + "/" + Text(alert->message());
  for (const auto& action : alert->actions()) {
    text += "|" + Text(action->title()) + (action->style() == AlertActionStyle::Cancel ? " (cancel)" : "");
  }
  return text;
}

class MessageBoxUIWrapperTest : public ::testing::Test {
 protected:
  // Availability is static state that outlives a test. Left off by the last test here, it would
  // take the alert away from whatever runs next.
  void TearDown() override { AlertController::SetAvailableForTesting(true); }

  UiDriver driver_;
  std::shared_ptr<MessageBoxModel> model_ = std::make_shared<MessageBoxModel>();
  std::vector<std::string> journal_;
  std::function<void()> OnClosed() {
    return [this] { journal_.push_back("closed"); };
  }
  std::function<void()> Journal(std::string entry) {
    // The entry is captured by value because the parameter is gone by the time a button is
    // pressed. The raw this means the callback must not outlive the fixture.
    return [this, entry] { journal_.push_back(entry); };
  }
};

TEST_F(MessageBoxUIWrapperTest, ButtonsShowInIdOrderAndAPressReachesTheModelThenTheOwner) {
  model_->SetCaption(L"Caption");
  model_->SetText(L"Text");
  // Ids go in as 2, 0, 1 so that the expected order 0, 1, 2 cannot come from insertion order.
  // Button 1 has an empty callback and is the one expected in the cancel style.
  model_->SetButton(2, L"two", Journal("two"));
  model_->SetButton(0, L"zero", Journal("zero"));
  model_->SetButton(1, L"one", {});
  auto wrapper = std::make_shared<MessageBoxUIWrapper>(model_);
  wrapper->Show(OnClosed());
  driver_.Pump();
  EXPECT_EQ(Describe(driver_.TopAlert()), "Caption/Text|zero|one (cancel)|two");
  ASSERT_TRUE(driver_.TapAlertAction("two"));
  driver_.Pump();
  EXPECT_EQ(journal_, (std::vector<std::string>{"two", "closed"}));
  EXPECT_FALSE(wrapper->GetAlert());
  EXPECT_EQ(Describe(driver_.TopAlert()), "none");

  // A later dismissal does not report the close again.
  wrapper->Dismiss();
  driver_.Pump();
  EXPECT_EQ(journal_.size(), 2u);
}

TEST_F(MessageBoxUIWrapperTest, AModelWithoutButtonsGetsAnOkThatOnlyCloses) {
  // This button sits in the fixture's model, which the wrapper is not given. It serves the check
  // at the end, where id 3 is pressed although just 5 exists.
  model_->SetButton(5, L"later", Journal("later"));
  auto empty = std::make_shared<MessageBoxModel>();
  auto wrapper = std::make_shared<MessageBoxUIWrapper>(empty);
  wrapper->Show(OnClosed());
  driver_.Pump();
  // Title and message are empty here, not nil, or the text would begin with "(nil)/(nil)".
  EXPECT_EQ(Describe(driver_.TopAlert()), "/|OK");
  ASSERT_TRUE(driver_.TapAlertAction("OK"));
  driver_.Pump();
  EXPECT_EQ(journal_, (std::vector<std::string>{"closed"}));
  // An unknown id calls nothing.
  model_->ButtonPressed(3);
  EXPECT_EQ(journal_.size(), 1u);
}

TEST_F(MessageBoxUIWrapperTest, ShowAndDismissFromAnotherThreadCloseOnce) {
  model_->SetButton(0, L"zero", Journal("zero"));
  auto wrapper = std::make_shared<MessageBoxUIWrapper>(model_);
  // Both calls are made before the main queue is pumped, and the join keeps the captured locals
  // alive for the thread. The journal must hold one "closed" and no "zero", since a dismissal
  // presses no button.
  std::thread core([&] {
    wrapper->Show(OnClosed());
    wrapper->Dismiss();
  });
  core.join();
  driver_.Pump();
  EXPECT_EQ(journal_, (std::vector<std::string>{"closed"}));
  EXPECT_EQ(Describe(driver_.TopAlert()), "none");
}

TEST_F(MessageBoxUIWrapperTest, AWrapperGoneBeforeTheMainQueueRunsShowsNothing) {
  auto wrapper = std::make_shared<MessageBoxUIWrapper>(model_);
  wrapper->Show(OnClosed());
  // The queued work must not keep the wrapper alive: with its last owner gone, neither an alert
  // nor a close report may follow.
  wrapper.reset();
  driver_.Pump();
  EXPECT_EQ(Describe(driver_.TopAlert()), "none");
  EXPECT_TRUE(journal_.empty());

  // An object on the stack has no shared owner, so a weak reference to itself cannot be made. Both
  // calls throw in the caller, before anything is queued.
  MessageBoxUIWrapper unowned(model_);
  EXPECT_THROW(unowned.Show(OnClosed()), std::bad_weak_ptr);
  EXPECT_THROW(unowned.Dismiss(), std::bad_weak_ptr);
}

TEST_F(MessageBoxUIWrapperTest, WithoutAnAlertTheOwnerLearnsAtOnceThatTheBoxIsGone) {
  AlertController::SetAvailableForTesting(false);
  auto wrapper = std::make_shared<MessageBoxUIWrapper>(model_);
  // Nobody can tap an alert that was not shown, so the close report must come without one; an
  // owner waiting for it would otherwise wait forever.
  wrapper->Show(OnClosed());
  driver_.Pump();
  EXPECT_EQ(journal_, (std::vector<std::string>{"closed"}));
}

}  // namespace oxtest::message_box_ui_wrapper_test
