#pragma once
// Character sets as the platform's string code uses them: the characters of a
// string, or everything but them, tested by Unicode scalar value. A text is
// walked by character: a surrogate pair is one character, an unpaired
// surrogate a character of its own (a member of every inverted set).
#include "platform/Geometry.h"
#include "platform/PlatformString.h"

#include <memory>
#include <optional>
#include <set>
#include <string_view>

namespace oxplatform {

class CharacterSet;
using CharacterSetRef = std::shared_ptr<const CharacterSet>;

class CharacterSet {
 public:
  // The characters of the string.
  static CharacterSetRef characterSetWithCharactersInString(std::u16string_view characters);
  // White space and line breaks: U+0009 to U+000D, U+0020, U+0085, U+00A0,
  // U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
  static CharacterSetRef whitespaceAndNewlineCharacterSet();
  // Every character this set lacks.
  CharacterSetRef invertedSet() const;
  bool characterIsMember(char32_t character) const;

 private:
  CharacterSet(std::set<char32_t> characters, bool inverted)
      : m_characters(std::move(characters)), m_inverted(inverted) {}

  std::set<char32_t> m_characters;
  bool m_inverted;
};

// The first character of the text that is in the set, in UTF-16 units; none
// when there is none.
std::optional<Range> RangeOfCharacterFromSet(const PlatformString& text, const CharacterSet& set);
// The text without the characters that are in the set (its pieces between
// them, joined).
PlatformStringRef StringByRemovingCharactersInSet(const PlatformString& text, const CharacterSet& set);
// The text without the characters of the set at its beginning and its end.
PlatformStringRef StringByTrimmingCharactersInSet(const PlatformString& text, const CharacterSet& set);

}  // namespace oxplatform
