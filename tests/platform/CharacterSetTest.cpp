/*
 * Checks character sets and the string functions that search, strip and trim with them. Membership
 * goes by whole code point, while ranges are counted in UTF-16 units, so the cases mix in
 * surrogate pairs and an unpaired surrogate.
 */
#include "platform/CharacterSet.h"

#include <gtest/gtest.h>

namespace oxtest::character_set_test {

using namespace oxplatform;

TEST(CharacterSetTest, MembersAndTheirInverse) {
  const auto digits = CharacterSet::characterSetWithCharactersInString(u"1234567890");
  const auto others = digits->invertedSet();
  EXPECT_TRUE(digits->characterIsMember(U'7'));
  EXPECT_FALSE(digits->characterIsMember(U'a'));
  EXPECT_FALSE(others->characterIsMember(U'7'));
  EXPECT_TRUE(others->characterIsMember(U'\u0663'));  // another script's digit is no member
  EXPECT_FALSE(others->invertedSet()->characterIsMember(U'a'));

  // A surrogate pair is one character.
  const auto emoji = CharacterSet::characterSetWithCharactersInString(u"\U0001F600");
  EXPECT_TRUE(emoji->characterIsMember(U'\U0001F600'));
  // This is the first half of the pair that encodes the emoji; half a character is no member.
  EXPECT_FALSE(emoji->characterIsMember(0xD83D));
}

TEST(CharacterSetTest, FindingAndRemovingWalkByCharacter) {
  const auto others = CharacterSet::characterSetWithCharactersInString(u"1234567890")->invertedSet();
  struct Case {
    std::u16string text;
    std::optional<Range> first;
    std::u16string kept;
  };
  // Position and length count UTF-16 units: after "12" the emoji starts at 2 and takes 2 units. An
  // unpaired surrogate counts as one character of length 1 and is removed like any other
  // non-digit.
  const Case cases[] = {
      {u"", std::nullopt, u""},
      {u"123", std::nullopt, u"123"},
      {u"(123) 456-789", Range{0, 1}, u"123456789"},
      {u"12\U0001F60034", Range{2, 2}, u"1234"},
      {std::u16string(u"1") + char16_t(0xD800) + u"2", Range{1, 1}, u"12"},  // an unpaired surrogate
  };
  for (const Case& c : cases) {
    const PlatformString text(c.text);
    EXPECT_EQ(RangeOfCharacterFromSet(text, *others), c.first);
    EXPECT_EQ(StringByRemovingCharactersInSet(text, *others)->Utf16(), c.kept);
  }
}

}  // namespace oxtest::character_set_test

namespace oxtest::character_set_trim_test {

TEST(CharacterSetTrimTest, TrimmingTakesWhiteSpaceAndLineBreaksFromBothEndsOnly) {
  using namespace oxplatform;
  const CharacterSetRef blank = CharacterSet::whitespaceAndNewlineCharacterSet();
  // The space inside "a b" stays because trimming stops at the first character outside the set
  // from each end. Text made only of blanks becomes empty.
  const struct {
    std::u16string text;
    std::u16string trimmed;
  } cases[] = {
      {u"  hi\n", u"hi"},        {u"\t a b \r\n", u"a b"}, {u"   ", u""},
      {u"", u""},                {u"\u00A0x\u3000", u"x"}, {u"\u2028\U0001F600\u2029", u"\U0001F600"},
      {u"\x0Bmid\x0C", u"mid"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StringByTrimmingCharactersInSet(PlatformString(c.text), *blank)->Utf16(), c.trimmed);
  }
  EXPECT_TRUE(blank->characterIsMember(U'\u0085'));
  // Despite its name, Unicode does not class the zero width space as white space.
  EXPECT_FALSE(blank->characterIsMember(U'\u200B'));
}

}  // namespace oxtest::character_set_trim_test
