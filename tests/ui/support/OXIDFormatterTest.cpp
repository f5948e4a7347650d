/*
 * Checks how IDs are cut to length and grouped while the user edits them, and where the caret
 * lands afterwards. Device IDs are grouped in threes from the right, so one more digit can shift
 * each separator; meeting and instant support IDs get a letter and are grouped from the left. The
 * first test calls validateID directly, the middle ones drive a text field and compare text and
 * caret together, and the last ones check the separator arithmetic and the object value.
 * Characters that don't belong to an ID are dropped rather than refused, so the driver reports
 * success even when the text stays the same.
 */
#include "ui/support/OXIDFormatter.h"

#include "tests/support/UiDriver.h"
#include "ui/support/OXIDNameIPFormatter.h"
#include "ui/support/OXInstantSupportIdFormatter.h"
#include "ui/support/OXMeetingIDFormatter.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace oxtest::oxid_formatter_test {

using namespace oxplatform;
using namespace oxgui;

static_assert(std::is_abstract_v<OXIDFormatterBase>, "the base supplies no ID's values");

PlatformStringRef S(const char* text) { return PlatformString::StringWithUtf8(text); }
std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

class OXIDFormatterTest : public ::testing::Test {
 protected:
  // A field showing `text` with the selection, formatted by `formatter`.
  std::shared_ptr<TextField> Field(std::shared_ptr<Formatter> formatter, const char* text, Range selection) {
    auto field = std::make_shared<TextField>(Rect{0, 0, 200, 30});
    field->setFormatter(std::move(formatter));
    // The text has to be there before the selection, since the range refers to positions in it.
    field->setText(S(text));
    field->setSelectedRange(selection);
    return field;
  }
  // What the field shows and where its caret stands.
  static std::pair<std::string, size_t> Shown(const TextField& field) {
    return {Text(field.text()), field.selectedRange().location};
  }

  UiDriver driver_;
};

TEST_F(OXIDFormatterTest, EachKindOfIDIsGroupedAndCut) {
  const auto device = std::make_shared<OXIDFormatter>();
  const auto meeting = std::make_shared<OXMeetingIDFormatter>();
  const auto instant = std::make_shared<OXInstantSupportIdFormatter>();
  struct Case {
    // Borrowed from the shared pointers above, which live until the loop is done.
    const OXIDFormatterBase* formatter;
    const char* input;
    const char* id;
  };
  // Device IDs keep at most ten digits, meeting and instant support IDs eight, and what exceeds
  // that is lost at the end: "12345678901" loses its last 1. A prefix that was typed is not
  // doubled, so "m12345678" and "12345678" give the same ID.
  const Case cases[] = {
      {device.get(), "(123) 456-789", "123 456 789"},
      {device.get(), "1234567890", "1 234 567 890"},
      {device.get(), "12345678901", "1 234 567 890"},
      {device.get(), "12a34", "1 234"},
      {device.get(), "", ""},
      {device.get(), "\xd9\xa3 x", ""},  // a digit of another script is no ID character
      {meeting.get(), "12345678", "m12-345-678"},
      {meeting.get(), "m12345678", "m12-345-678"},
      {meeting.get(), "m123456789", "m12-345-678"},
      {meeting.get(), "123", "m12-3"},
      {meeting.get(), "12", "m12"},
      {instant.get(), "12345678", "s12-345-678"},
      {instant.get(), "s 12 345 678 9", "s12-345-678"},
  };
  for (const Case& c : cases) {
    const PlatformStringRef id = c.formatter->validateID(S(c.input));
    EXPECT_EQ(Text(id), c.id) << c.input;
    // While a field is edited, its text already holds separators and perhaps a prefix, so
    // formatted text has to pass through unchanged.
    EXPECT_EQ(Text(c.formatter->validateID(id)), c.id) << "formatting twice changes nothing: " << c.input;
  }
}

TEST_F(OXIDFormatterTest, TypingPastingAndDeletingKeepTheCaretWhereTheUserExpectsIt) {
  auto field = Field(std::make_shared<OXIDFormatter>(), "", {0, 0});
  EXPECT_TRUE(driver_.PasteText(*field, "(123) 456-789"));
  // 11 is the length of the text: nine digits and two separators.
  EXPECT_EQ(Shown(*field), std::make_pair(std::string("123 456 789"), size_t{11}));
  EXPECT_TRUE(driver_.TypeText(*field, "0"));
  // The tenth digit opens a new group at the left, so the caret moves by two, one for the digit
  // and one for the added separator.
  EXPECT_EQ(Shown(*field), std::make_pair(std::string("1 234 567 890"), size_t{13}));
  EXPECT_TRUE(driver_.TypeText(*field, "1"));  // an eleventh digit changes nothing
  EXPECT_EQ(Shown(*field), std::make_pair(std::string("1 234 567 890"), size_t{13}));

  // Backspace after the fifth digit: the caret stands where that digit stood.
  field->setSelectedRange({7, 0});
  // The caret at 7 stands right behind the 5 of "1 234 567 890". Removing the digit takes one off
  // and the lost separator another, which leaves 5, behind the 4.
  EXPECT_TRUE(driver_.DeleteBackward(*field));
  EXPECT_EQ(Shown(*field), std::make_pair(std::string("123 467 890"), size_t{5}));

  // A digit typed inside: the caret right after it.
  field = Field(std::make_shared<OXIDFormatter>(), "123 456 789", {5, 0});
  EXPECT_TRUE(driver_.TypeText(*field, "0"));
  // From 5 the caret moves one for the typed 0 and one for the separator that appears behind the
  // leading 1.
  EXPECT_EQ(Shown(*field), std::make_pair(std::string("1 234 056 789"), size_t{7}));

  // The field can be cleared.
  field->setSelectedRange({0, 13});
  // The selection covers all 13 characters, separators included.
  EXPECT_TRUE(driver_.DeleteBackward(*field));
  EXPECT_EQ(Shown(*field), std::make_pair(std::string(""), size_t{0}));
}

TEST_F(OXIDFormatterTest, TheCaretStaysWithinTheTextWhenAGroupVanishesLeftOfIt) {
  // "a" typed over the selected first digit: three separators vanish left of
  // a caret at 1, which must not wrap around to the end.
  auto field = Field(std::make_shared<OXIDFormatter>(), "1 234 567 890", {0, 1});
  EXPECT_TRUE(driver_.TypeText(*field, "a"));
  EXPECT_EQ(Shown(*field), std::make_pair(std::string("234 567 890"), size_t{0}));

  // "9" over a selection of several characters ("234 5"): the caret moves
  // left by the groups the rest of the text lost.
  field = Field(std::make_shared<OXIDFormatter>(), "1 234 567 890", {2, 5});
  EXPECT_TRUE(driver_.TypeText(*field, "9"));
  EXPECT_EQ(Shown(*field), std::make_pair(std::string("1 967 890"), size_t{2}));
}

TEST_F(OXIDFormatterTest, MeetingAndInstantSupportFieldsGroupFromTheLeft) {
  auto field = Field(std::make_shared<OXMeetingIDFormatter>(), "", {0, 0});
  EXPECT_TRUE(driver_.TypeText(*field, "12345678"));
  // Prefix, eight digits and two hyphens make 11, so the caret is at the end although none of the
  // three extra characters was typed.
  EXPECT_EQ(Shown(*field), std::make_pair(std::string("m12-345-678"), size_t{11}));
  field = Field(std::make_shared<OXInstantSupportIdFormatter>(), "", {0, 0});
  EXPECT_TRUE(driver_.PasteText(*field, "12345678"));
  EXPECT_EQ(Shown(*field), std::make_pair(std::string("s12-345-678"), size_t{11}));
}

TEST_F(OXIDFormatterTest, ANameOrAddressIsTakenAsTypedAndAnIDIsGrouped) {
  // A letter or a dot marks the input as a name or address. The space in "PC 7" therefore stays,
  // where an ID would lose it.
  for (const char* typed : {"192.168.0.1", "my-pc", "PC 7"}) {
    auto field = Field(std::make_shared<OXIDNameIPFormatter>(), "", {0, 0});
    EXPECT_TRUE(driver_.TypeText(*field, typed));
    EXPECT_EQ(Text(field->text()), typed);
  }
  auto field = Field(std::make_shared<OXIDNameIPFormatter>(), "", {0, 0});
  // Only digits were typed, so the same formatter treats this as a device ID.
  EXPECT_TRUE(driver_.TypeText(*field, "123456789"));
  EXPECT_EQ(Shown(*field), std::make_pair(std::string("123 456 789"), size_t{11}));
}

// Compares the separators a text has before an index with those that grouping requires up to
// there. The two differ while an edited text has not been regrouped yet.
TEST_F(OXIDFormatterTest, SeparatorCountsAreAnchoredAtTheRight) {
  const OXIDFormatter formatter;
  struct Case {
    const char* text;
    size_t index;
    size_t counted;  // separators before the index
    size_t needed;   // separators that stand at or left of the index, counted from the right
  };
  // In "1234567890" the separators belong at 1, 4 and 7. Index 7 therefore needs three, index 4
  // two and index 0 none. "123456789" needs only two, at 3 and 6, because no separator stands
  // before the first digit. An index past the end, such as 99, counts like the end of the text.
  const Case cases[] = {
      {"", 0, 0, 0},
      {"1 234 567 890", 13, 3, 3},
      {"1 234 567 890", 5, 1, 1},
      {"1 234 567 890", 99, 3, 3},
      {"1234567890", 10, 0, 3},
      {"1234567890", 7, 0, 3},
      {"1234567890", 4, 0, 2},
      {"1234567890", 0, 0, 0},
      {"123456789", 9, 0, 2},
      {"123", 3, 0, 0},
      {"1234", 4, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatter.countSeperatorInString(S(c.text), c.index), c.counted) << c.text << " at " << c.index;
    EXPECT_EQ(formatter.neededSeperatorsInString(S(c.text), c.index), c.needed) << c.text << " at " << c.index;
  }
}

TEST_F(OXIDFormatterTest, TheValueIsTheFormattedText) {
  const OXIDFormatter formatter;
  EXPECT_EQ(Text(formatter.stringForObjectValue(Object(std::string("123 456 789")))), "123 456 789");
  // Only a string is accepted as a value; a number gives null, not its digits.
  EXPECT_EQ(formatter.stringForObjectValue(Object(Number::WithInt(5))), nullptr);
  Object value;
  EXPECT_TRUE(formatter.getObjectValue(value, S("1 234"), nullptr));
  // The separators stay in the value, so whoever needs the bare digits has to strip them.
  EXPECT_EQ(value, Object(std::string("1 234")));
}

}  // namespace oxtest::oxid_formatter_test
