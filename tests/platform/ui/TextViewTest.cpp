/*
 * Checks how text is measured, edited and drawn. The fixture tests send input through a shared
 * driver and then read the view back, counting change notifications to tell a user's edits from
 * text set in code. The measuring tests rely on fixed font metrics, half the point size for a
 * character and 1.2 times it for a line, so each expected size can be worked out by hand.
 */
#include "platform/ui/TextView.h"

#include "platform/NotificationCenter.h"
#include "platform/ui/Drawing.h"
#include "platform/ui/TextField.h"
#include "tests/support/UiDriver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace oxtest::text_view_test {

using namespace oxplatform;

PlatformStringRef S(const std::string& text) { return PlatformString::StringWithUtf8(text); }

class TextViewTest : public ::testing::Test {
 protected:
  // The test framework builds a new fixture object for each test, so no driver state carries over
  // from one to the next.
  UiDriver driver;
};

TEST_F(TextViewTest, TheContentSizeFollowsTheTextTheWidthAndTheInsets) {
  auto view = std::make_shared<TextView>(Rect{0, 0, 100, 50});
  view->setFont(Font::systemFontOfSize(10));  // 5 points a character, 12 a line
  // The second and fourth values take 20 from the width, leaving 80 for text; the first and third
  // add 10 to the height.
  view->setTextContainerInset({4, 10, 6, 10});
  view->setText(S("0123456789abcdefg"));  // 85 points: two lines in 80
  EXPECT_EQ(view->contentSize(), (Size{100, 24 + 10}));
  view->setText(S("short"));
  EXPECT_EQ(view->contentSize(), (Size{100, 12 + 10}));

  // A size set in code stands until the text or the width change.
  view->setContentSize({7, 7});
  view->layoutIfNeeded();
  EXPECT_EQ(view->contentSize(), (Size{7, 7}));
  view->setFrame({0, 0, 50, 50});  // 30 points of text: "short" takes one line still, 25
  view->layoutIfNeeded();
  EXPECT_EQ(view->contentSize(), (Size{50, 22}));
  // Insets leave 10 points, two characters a line, so five characters need three lines. The height
  // of 0 passed in does not limit the result.
  EXPECT_EQ(view->sizeThatFits({30, 0}), (Size{30, 12 * 3 + 10}));
}

TEST_F(TextViewTest, AnEditableViewTakesTypingAtItsSelectionAndSaysSo) {
  auto view = std::make_shared<TextView>(Rect{0, 0, 100, 50});
  int changes = 0;
  ObservationGroup observations;
  observations.Observe(kTextViewTextDidChangeNotification, view.get(), [&](const Notification&) { ++changes; });
  view->setText(S("ac"));
  EXPECT_EQ(changes, 0);  // code sends nothing
  view->setSelectedRange({1, 0});
  // One character goes in at index 1, so the empty selection moves on to 2.
  ASSERT_TRUE(driver.PasteText(*view, "b"));
  EXPECT_EQ(view->text()->ToUtf8(), "abc");
  EXPECT_EQ(view->selectedRange(), (Range{2, 0}));
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(view->isFirstResponder());

  // A refused paste must report false and also leave the text and the count alone.
  view->setEditable(false);
  EXPECT_FALSE(driver.PasteText(*view, "x"));
  EXPECT_EQ(view->text()->ToUtf8(), "abc");
  EXPECT_EQ(changes, 1);
}

TEST_F(TextViewTest, AFieldSaysWhenTheUserChangedItsTextAndDrawsInItsTextRect) {
  struct InsetField : TextField {
    using TextField::TextField;
    Rect textRectForBounds(Rect bounds) const override { return {bounds.x + 10, bounds.y, bounds.width - 20, bounds.height}; }
  };
  auto field = std::make_shared<InsetField>(Rect{0, 0, 100, 30});
  int changes = 0;
  ObservationGroup observations;
  // Observing starts before the text is set in code, so a notification for that would push the
  // count past two.
  observations.Observe(kTextFieldTextDidChangeNotification, field.get(), [&](const Notification&) { ++changes; });
  field->setText(S("code"));
  ASSERT_TRUE(driver.TypeText(*field, "ab"));
  field->resignFirstResponder();
  EXPECT_EQ(changes, 2);  // one for each typed character, none for the code's text
  field->setBackground(Image::imageWithSize({10, 10}, "well"));
  const std::string drawn = driver.Render(*field);
  EXPECT_NE(drawn.find("well"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("(10, "), std::string::npos) << drawn;  // the text starts 10 points in
}

TEST(DrawingTest, TextIsMeasuredByLineFragmentsOnlyWhenAskedAndWithinTheLimit) {
  const TextAttributes font14{Font::systemFontOfSize(14), nullptr, TextAlignment::Left};  // 7 points a character, 16.8 a line
  const PlatformStringRef text = S("0123456789");           // 70 points
  EXPECT_EQ(BoundingSizeOfText(text, {30, 0}, 0, font14), (Size{30, 16.8}));
  // Four 7-point characters fit in 30, so ten characters take three lines; the width comes back as
  // the limit of 30, not the 28 used.
  EXPECT_EQ(BoundingSizeOfText(text, {30, 0}, DrawingOptions::kUsesLineFragmentOrigin, font14), (Size{30, 16.8 * 3}));
  // Three lines would be 50.4 high, but a height limit above zero caps the result.
  EXPECT_EQ(BoundingSizeOfText(text, {30, 20}, DrawingOptions::kUsesLineFragmentOrigin, font14), (Size{30, 20}));
  EXPECT_EQ(BoundingSizeOfText(text, {100, 20000}, DrawingOptions::kUsesLineFragmentOrigin, font14), (Size{70, 16.8}));
  // Empty text does not even get one line's height.
  EXPECT_EQ(BoundingSizeOfText(S(""), {100, 100}, DrawingOptions::kUsesLineFragmentOrigin, font14), (Size{}));
}

}  // namespace oxtest::text_view_test
