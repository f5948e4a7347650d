/*
 * Drives a chat input field inside a visible window and checks its layout, when its send button is
 * enabled, and how it shortens long text. The fixture builds a new window and field for each test;
 * text then reaches the field either through setText or through the UI driver's typing and
 * pasting. Alerts are looked up after a Pump of the driver, which lets pending UI work run first.
 * Their expected texts come from the same translation lookup that SetUp prepares, so no wording is
 * fixed here.
 */
#include "ui/chat/KQChatField.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/runtime/NSStringTranslation.h"
#include "platform/Bundle.h"
#include "platform/ui/Drawing.h"
#include "platform/ui/Window.h"
#include "tests/support/UiDriver.h"

namespace oxtest::kq_chat_field_test {

namespace {

using namespace oxplatform;
using oxgui::KQChatField;

std::string Tlc(const char* id) { return oxhelper::TLC(id)->ToUtf8(); }

class KQChatFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::ResetTranslationForTesting();
    oxhelper::SetBundleForTranslation(Bundle::mainBundle());
    window = std::make_shared<Window>();
    window->makeKeyAndVisible();
    field = KQChatField::initWithCoder({10, 523, 300, 40});
    window->addSubview(field);
  }
  // An alert that a failed test left open is closed and pumped away while the window is still
  // visible; the window is hidden after that.
  void TearDown() override {
    field->closeErrorAlertView();
    driver.Pump();
    window->setHidden(true);
    oxhelper::ResetTranslationForTesting();
  }
  UiDriver driver;
  std::shared_ptr<Window> window;
  std::shared_ptr<KQChatField> field;
};

}  // namespace

TEST_F(KQChatFieldTest, TheFieldCarriesItsSendButtonBehindAThinLine) {
  EXPECT_EQ(field->background()->name(), "inputfield.png");
  EXPECT_EQ(field->background()->leftCapWidth(), 5);
  EXPECT_EQ(field->background()->topCapHeight(), 5);
  const auto& button = field->rightActionButton();
  ASSERT_TRUE(button);
  EXPECT_EQ(field->rightView(), button);
  EXPECT_EQ(field->rightViewMode(), TextFieldViewMode::Always);
  EXPECT_EQ(button->imageForState(ControlState::kNormal)->name(), "send_message_active.png");
  EXPECT_EQ(button->imageForState(ControlState::kDisabled)->name(), "send_message_inactive.png");
  EXPECT_EQ(button->frame().height, 40);
  const auto& line = field->leftBorderView();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->superview(), button);
  // The rectangle is in the button's coordinates, as the line is its subview: x runs from -4 to
  // -2, left of the button's edge, and y from 5 to 33 of its 40.
  EXPECT_EQ(line->frame(), (Rect{-4, 5, 2, 28}));  // y 6 - topInsets, the button's height - 12
  EXPECT_EQ(*line->backgroundColor(), *ColorWithRGB255(193, 193, 193, 1));
  EXPECT_EQ(line->autoresizingMask(), AutoresizingMask::kFlexibleHeight | AutoresizingMask::kFlexibleRightMargin);
  EXPECT_EQ(field->rightInsets(), 6);
  EXPECT_EQ(field->topInsets(), 1);
  EXPECT_EQ(field->spaceBetweenTextAndButton(), 10);
  // The text ends the send image's width and 10 before the right edge's 10.
  const double image = field->buttonImage()->size().width;
  // With an image 30 wide the width is 300 - 20 - 30 - 10 = 240: text from 10 to 250, the image
  // from 260 to 290, then the margin of 10.
  EXPECT_EQ(field->textRectForBounds(field->bounds()), (Rect{10, 0, 300 - 20 - image - 10, 40}));
}

TEST_F(KQChatFieldTest, SendingIsPossibleExactlyWhenTheTextHoldsMoreThanBlanks) {
  // Blanks go beyond ASCII: the bytes E3 80 80 are U+3000, the ideographic space. Blanks around a
  // visible character do not matter, as "  hi\n" shows.
  const struct {
    const char* text;
    bool enabled;
  } cases[] = {{"", false}, {"   ", false}, {"\n\t \r", false}, {"\xE3\x80\x80", false},
               {"a", true},  {"  hi\n", true}, {".", true}};
  EXPECT_FALSE(field->rightActionButton()->isEnabled());  // empty at the start
  for (const auto& c : cases) {
    field->setText(PlatformString::StringWithUtf8(c.text));
    EXPECT_EQ(field->rightActionButton()->isEnabled(), c.enabled) << c.text;
  }
  // The user's typing says so too.
  field->setText(PlatformString::Make(u""));
  ASSERT_TRUE(driver.TypeText(*field, " "));
  EXPECT_FALSE(field->rightActionButton()->isEnabled());
  // The text is now " x": the blank typed before stays, and one visible character is enough.
  ASSERT_TRUE(driver.TypeText(*field, "x"));
  EXPECT_TRUE(field->rightActionButton()->isEnabled());
}

TEST_F(KQChatFieldTest, ATextPastTheLimitIsCutAndTheUserToldOnce) {
  // One unit over the limit of 10000, so exactly the last character is lost.
  ASSERT_TRUE(driver.PasteText(*field, std::string(10001, 'a')));
  driver.Pump();
  EXPECT_EQ(field->text()->Length(), 10000u);
  const auto alert = driver.TopAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title()->ToUtf8(), Tlc("IDS_OXBRINDLE_TITLE"));
  EXPECT_EQ(alert->message()->ToUtf8(), Tlc("IDS_CHATMESSAGE_LENGTH_ERROR"));
  ASSERT_EQ(alert->actions().size(), 1u);
  EXPECT_EQ(alert->actions()[0]->title()->ToUtf8(), Tlc("IDS_OK"));
  EXPECT_TRUE(field->errorAlertView());
  // A second long paste while the alert shows stacks no second alert.
  ASSERT_TRUE(driver.PasteText(*field, "more"));
  driver.Pump();
  EXPECT_EQ(field->text()->Length(), 10000u);
  EXPECT_EQ(driver.TopAlert(), alert);
  // The alert could also have presented another on top of itself; this rules that out.
  EXPECT_EQ(alert->presentedViewController(), nullptr);
  ASSERT_TRUE(driver.TapAlertAction(Tlc("IDS_OK")));
  driver.Pump();
  EXPECT_FALSE(field->errorAlertView());
  EXPECT_FALSE(driver.TopAlert());

  // Closed from the screen: gone without a tap.
  field->setText(PlatformString::Make(std::u16string(10005, u'b')));
  driver.Pump();
  ASSERT_TRUE(driver.TopAlert());
  field->closeErrorAlertView();
  driver.Pump();
  EXPECT_FALSE(field->errorAlertView());
  EXPECT_FALSE(driver.TopAlert());
}

TEST_F(KQChatFieldTest, TheCutLeavesOutASurrogatePairAcrossTheLimitWhole) {
  // The emoji takes two UTF-16 units, so the text has 10001. A plain cut at 10000 would keep the
  // first half of the pair, which has no valid UTF-8 form; the cut therefore falls back to 9999.
  std::u16string text(9999, u'a');
  text += u"\U0001F600";  // units 9999 and 10000
  field->setText(PlatformString::Make(text));
  driver.Pump();
  ASSERT_EQ(field->text()->Length(), 9999u);
  EXPECT_EQ(field->text()->Utf16().back(), u'a');
  EXPECT_TRUE(PlatformString::CreateWithUtf8(field->text()->ToUtf8()));

  // Limits count UTF-16 units. In "ab" plus emoji, a cut at 3 would split units 2 and 3, so 2
  // remain; in "a" plus emoji plus "b" the pair ends exactly at 3 and stays. A lone pair with
  // limit 1 leaves nothing.
  const struct {
    std::u16string text;
    size_t limit;
    std::u16string cut;
  } cases[] = {
      {u"abc", 5, u"abc"}, {u"abcdef", 3, u"abc"}, {u"ab\U0001F600", 3, u"ab"},
      {u"a\U0001F600b", 3, u"a\U0001F600"}, {u"\U0001F600", 1, u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KQChatField::CutToLength(PlatformString::Make(c.text), c.limit)->Utf16(), c.cut);
  }
}

}  // namespace oxtest::kq_chat_field_test
