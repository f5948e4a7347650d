/*
 * Types, pastes and deletes in a real text field whose formatter admits only digits, with or
 * without a maximum length. The formatter rules on each edit before the field takes it, and the
 * driver returns false when something was refused. Typing is judged character by character, so
 * what came before the refused one stays, while a paste is taken or refused as a whole.
 */
#include "ui/support/OXDecimalNumberFormatter.h"

#include "tests/support/UiDriver.h"
#include "ui/support/OXTFAFormatter.h"

#include <gtest/gtest.h>

namespace oxtest::oxdecimal_number_formatter_test {

using namespace oxplatform;
using namespace oxgui;

class OXDecimalNumberFormatterTest : public ::testing::Test {
 protected:
  std::shared_ptr<TextField> Field(std::shared_ptr<Formatter> formatter) {
    auto field = std::make_shared<TextField>(Rect{0, 0, 200, 30});
    field->setFormatter(std::move(formatter));
    return field;
  }
  UiDriver driver_;
};

TEST_F(OXDecimalNumberFormatterTest, TheCodeFieldTakesSixDigitsAndNothingElse) {
  auto field = Field(std::make_shared<OXTFAFormatter>());
  EXPECT_FALSE(driver_.TypeText(*field, "1234567"));  // the seventh is refused
  EXPECT_EQ(field->text()->ToUtf8(), "123456");
  // The field is full after six digits and has to be emptied before "12a" can show which character
  // is refused.
  field->setText(PlatformString::Make(u""));
  EXPECT_FALSE(driver_.TypeText(*field, "12a"));
  EXPECT_EQ(field->text()->ToUtf8(), "12");
  // The digits 3 and 4 would fit, but the space makes the whole paste fail.
  EXPECT_FALSE(driver_.PasteText(*field, "3 4"));
  EXPECT_EQ(field->text()->ToUtf8(), "12");
  EXPECT_TRUE(driver_.DeleteBackward(*field));
  EXPECT_EQ(field->text()->ToUtf8(), "1");
}

TEST_F(OXDecimalNumberFormatterTest, WithoutALimitOnlyTheCharactersCount) {
  auto formatter = std::make_shared<OXDecimalNumberFormatter>();
  auto field = Field(formatter);
  // Twenty digits go beyond the signed 64-bit range, so this passes only while the input is
  // handled as text.
  EXPECT_TRUE(driver_.PasteText(*field, "12345678901234567890"));
  EXPECT_FALSE(driver_.TypeText(*field, "-"));
  EXPECT_EQ(field->text()->ToUtf8(), "12345678901234567890");
  // The field shares this formatter, so the new limit applies without attaching it again.
  formatter->setMaxLength(3);
  field->setText(PlatformString::Make(u""));
  // Nothing of the refused paste remains: had "123" been kept, the next paste would exceed the
  // limit.
  EXPECT_FALSE(driver_.PasteText(*field, "1234"));
  EXPECT_TRUE(driver_.PasteText(*field, "123"));
}

}  // namespace oxtest::oxdecimal_number_formatter_test
