/*
 * Drives buttons, switches, text fields and formatters through a UiDriver and compares what they
 * report with exact lists of strings. The helpers append to vectors in the order they are called:
 * Recorder notes the actions that reach it, while ScriptedFormatter and FieldDelegate note what a
 * field asks and give back an answer the test chose. A test therefore sets the answer first,
 * drives the control next and reads the vectors last. Some tests drop a target or delegate midway
 * to see how the control goes on without it.
 */
#include "tests/support/UiDriver.h"

#include "platform/ui/Formatter.h"
#include "platform/ui/TextField.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oxtest::control_test {

using namespace oxplatform;

PlatformStringRef S(const char* text) { return PlatformString::StringWithUtf8(text); }
// Null becomes "(nil)", so a missing string fails a comparison readably and stays distinct from an
// empty one.
std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

class Recorder {
 public:
  void OnTap() { calls.push_back("tap"); }
  // The sender's class name goes into the entry, which shows that the control itself was passed
  // along.
  void OnEvent(Control& sender) { calls.push_back("event from " + sender.className()); }
  std::vector<std::string> calls;
};

class ControlTest : public ::testing::Test {
 protected:
  UiDriver driver_;
};

TEST_F(ControlTest, ActionsGoToTargetsThatStillLiveForTheirEvents) {
  auto button = std::make_shared<Button>(ButtonType::Custom, Rect{0, 0, 50, 20});
  auto kept = std::make_shared<Recorder>();
  auto gone = std::make_shared<Recorder>();
  std::vector<std::string> order;
  button->addTarget(kept, &Recorder::OnTap, ControlEvent::kTouchUpInside);
  button->addTarget(kept, &Recorder::OnEvent, ControlEvent::kTouchDown);
  button->addTarget(gone, &Recorder::OnTap, ControlEvent::kTouchUpInside);
  button->addAction([&](Control&) { order.push_back("down"); }, ControlEvent::kTouchDown);
  button->addAction([&](Control&) { order.push_back("up"); }, ControlEvent::kTouchUpInside);
  gone.reset();  // the button does not keep its target
  EXPECT_TRUE(driver_.TapButton(*button));
  // OnEvent comes first although OnTap was added first: a tap sends touch-down before
  // touch-up-inside, and the event decides the order.
  EXPECT_EQ(kept->calls, (std::vector<std::string>{"event from Button", "tap"}));
  EXPECT_EQ(order, (std::vector<std::string>{"down", "up"}));
  EXPECT_EQ(button->actionCount(ControlEvent::kTouchUpInside), 2u);  // the gone target's left

  // kAllEvents takes away both of kept's registrations, touch-down and touch-up-inside. The two
  // closures were added without a target and stay, so kept ends with its 2 calls while order still
  // grows.
  button->removeTarget(kept.get(), ControlEvent::kAllEvents);
  button->setEnabled(false);
  EXPECT_FALSE(button->tap());
  button->setEnabled(true);
  button->setHidden(true);
  EXPECT_FALSE(button->tap());
  button->setHidden(false);
  EXPECT_TRUE(button->tap());
  EXPECT_EQ(kept->calls.size(), 2u);
  // Two entries from the driver's tap and two from the last tap(); the disabled and the hidden tap
  // added none.
  EXPECT_EQ(order.size(), 4u);
}

TEST_F(ControlTest, ButtonsTakeTheNormalStateForStatesWithoutTheirOwnAndFitTheirContent) {
  auto button = std::make_shared<Button>();
  button->setTitle(S("Send ID"), ControlState::kNormal);
  button->setTitle(S("Sending"), ControlState::kSelected);
  EXPECT_EQ(Text(button->titleForState(ControlState::kHighlighted)), "Send ID");
  EXPECT_EQ(Text(button->currentTitle()), "Send ID");
  button->setSelected(true);
  EXPECT_EQ(Text(button->currentTitle()), "Sending");
  button->setSelected(false);
  button->setImage(Image::imageWithSize({20, 10}, "icon"), ControlState::kNormal);
  button->sizeToFit();  // "Send ID" in the 15-point system font: 52.5 × 18, beside the image
  // The widths add up, 52.5 + 20 = 72.5, and the height is the larger of 18 and 10.
  EXPECT_EQ(button->frame().size(), (Size{72.5, 18}));
  button->setBackgroundImage(Image::imageWithSize({100, 40}, "grayButton.png"), ControlState::kNormal);
  button->sizeToFit();
  // The background image is larger than the 72.5 × 18 content both ways, so its own size wins.
  EXPECT_EQ(button->frame().size(), (Size{100, 40}));
}

TEST_F(ControlTest, ASwitchFlipsOnATapAndSaysSoOnce) {
  auto toggle = std::make_shared<Switch>(Rect{10, 10, 200, 200});
  // Only the origin of the given frame is used; 200 × 200 becomes the switch's fixed 51 × 31.
  EXPECT_EQ(toggle->frame(), (Rect{10, 10, 51, 31}));
  int changes = 0;
  toggle->addAction([&](Control&) { ++changes; }, ControlEvent::kValueChanged);
  EXPECT_TRUE(driver_.ToggleSwitch(*toggle));
  EXPECT_TRUE(toggle->isOn());
  EXPECT_TRUE(driver_.ToggleSwitch(*toggle));
  EXPECT_FALSE(toggle->isOn());
  toggle->setOn(true);  // in code: no event
  EXPECT_EQ(changes, 2);
}

// Answers what it is told to answer, and remembers what it was asked.
class ScriptedFormatter : public Formatter {
 public:
  PlatformStringRef stringForObjectValue(const Object& value) const override {
    return value.AsString() ? S(value.AsString()->c_str()) : nullptr;
  }
  // Any string is taken as the value, so the error parameter is never filled and has no name.
  bool getObjectValue(Object& value, const PlatformStringRef& string, PlatformStringRef*) const override {
    value = Object(Text(string));
    return true;
  }
  PartialStringCheck isPartialStringValid(const PlatformStringRef& proposed, Range proposedSelection,
                                          const PlatformStringRef& original, Range originalSelection) const override {
    // An entry reads "proposed@caret from original@caret"; the lengths of the two selections are
    // not written.
    asked.push_back(Text(proposed) + "@" + std::to_string(proposedSelection.location) + " from " + Text(original) +
                    "@" + std::to_string(originalSelection.location));
    return answer;
  }
  PartialStringCheck answer;
  // Mutable because the const isPartialStringValid has to add to it.
  mutable std::vector<std::string> asked;
};

class FieldDelegate : public TextFieldDelegate {
 public:
  bool textFieldShouldChangeCharactersInRange(TextField&, Range range, const PlatformStringRef& text) override {
    // An entry reads "location+length text", so an insertion has length 0 and a deletion has no
    // text after the space.
    asked.push_back(std::to_string(range.location) + "+" + std::to_string(range.length) + " " + Text(text));
    return allow;
  }
  bool allow = true;
  std::vector<std::string> asked;
};

TEST_F(ControlTest, AFieldEditsThroughItsFormattersAnswer) {
  auto field = std::make_shared<TextField>(Rect{0, 0, 200, 30});
  auto formatter = std::make_shared<ScriptedFormatter>();
  field->setFormatter(formatter);
  field->setText(S("1234"));
  std::vector<std::string> events;
  field->addAction([&](Control&) { events.push_back("begin"); }, ControlEvent::kEditingDidBegin);
  field->addAction([&](Control& c) { events.push_back("changed " + Text(static_cast<TextField&>(c).text())); },
                   ControlEvent::kEditingChanged);
  field->addAction([&](Control&) { events.push_back("end"); }, ControlEvent::kEditingDidEnd);

  // Typing "5" after "1234" proposes "12345"; the field must show the replacement "12 345"
  // instead, with the caret at 6, behind its last character.
  formatter->answer = PartialStringCheck::Replace(S("12 345"), {6, 0});
  EXPECT_TRUE(driver_.TypeText(*field, "5"));
  EXPECT_EQ(Text(field->text()), "12 345");
  EXPECT_EQ(field->selectedRange(), (Range{6, 0}));
  // One entry only: setText in code did not ask the formatter, and it left the caret at 4, the
  // end.
  EXPECT_EQ(formatter->asked, (std::vector<std::string>{"12345@5 from 1234@4"}));

  formatter->answer = PartialStringCheck::Refuse();
  field->setText(S("1234"));
  // A refused edit leaves the text alone and sends no changed event, as the list at the end shows.
  EXPECT_FALSE(driver_.TypeText(*field, "x"));
  EXPECT_EQ(Text(field->text()), "1234");

  formatter->answer = PartialStringCheck::Accept();
  // The selection covers "23". Pasting "ab" over it gives "1ab4", with the caret behind the
  // insertion at 1 + 2 = 3.
  field->setSelectedRange({1, 2});
  EXPECT_TRUE(driver_.PasteText(*field, "ab"));
  EXPECT_EQ(Text(field->text()), "1ab4");
  EXPECT_EQ(field->selectedRange(), (Range{3, 0}));
  EXPECT_TRUE(field->resignFirstResponder());
  EXPECT_EQ(events, (std::vector<std::string>{"begin", "changed 12 345", "changed 1ab4", "end"}));
}

TEST_F(ControlTest, AFieldsDelegateMayRefuseAndBackspaceTakesWholeCharacters) {
  auto field = std::make_shared<TextField>();
  auto delegate = std::make_shared<FieldDelegate>();
  field->setDelegate(delegate);
  field->setText(S("a\xF0\x9F\x98\x80"));  // "a" and a character of two UTF-16 units
  delegate->allow = false;
  EXPECT_FALSE(driver_.TypeText(*field, "b"));
  EXPECT_EQ(Text(field->text()), "a\xF0\x9F\x98\x80");
  delegate->allow = true;
  EXPECT_TRUE(driver_.DeleteBackward(*field));
  EXPECT_EQ(Text(field->text()), "a");
  // The text has 1 + 2 = 3 UTF-16 units, so "b" was offered at 3. The backspace asked for both
  // units of the last character at once, from 1 with length 2.
  EXPECT_EQ(delegate->asked, (std::vector<std::string>{"3+0 b", "1+2 "}));
  delegate.reset();  // held weakly: edits go on without it
  EXPECT_TRUE(driver_.TypeText(*field, "bc"));
  EXPECT_EQ(Text(field->text()), "abc");

  field->setSecureTextEntry(true);
  // The dump shows one asterisk for each of the three characters of "abc", not the text.
  EXPECT_NE(field->describeForDump().find("text=\"***\""), std::string::npos) << field->describeForDump();
}

TEST_F(ControlTest, TheNumberFormatterBaseWritesAndReadsNumbersAndAcceptsWhatIsTyped) {
  NumberFormatter formatter;
  EXPECT_EQ(Text(formatter.stringForObjectValue(Number::WithInt(12))), "12");
  EXPECT_EQ(Text(formatter.stringForObjectValue(Number::WithDouble(1.5))), "1.5");
  // A value that is not a number has no text, so the result is null.
  EXPECT_EQ(formatter.stringForObjectValue(Object("text")), nullptr);
  Object value;
  EXPECT_TRUE(formatter.getObjectValue(value, S("42"), nullptr));
  EXPECT_EQ(value.AsNumber()->intValue(), 42);
  PlatformStringRef error;
  EXPECT_FALSE(formatter.getObjectValue(value, S("4x"), &error));
  EXPECT_TRUE(error);
  // The check while typing does not look for digits; bad input is caught when the whole string is
  // read, as with "4x" above.
  EXPECT_EQ(formatter.isPartialStringValid(S("abc"), {3, 0}, S("ab"), {2, 0}).answer,
            PartialStringCheck::Answer::Accept);
}

}  // namespace oxtest::control_test
