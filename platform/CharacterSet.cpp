/*
 * Walks UTF-16 text one character at a time and tests each character against a set, to find,
 * remove or trim characters. ForEachCharacter turns units into code points with their place and
 * length; set building and the three text functions run on it, so a surrogate pair is kept or
 * dropped whole. A set is a list of code points plus a flag that reverses the answer.
 */
#include "platform/CharacterSet.h"

#include <algorithm>

namespace oxplatform {
namespace {

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Calls visit(character, location, length) for each character; stops when
// visit returns false.
template <class Visit>
void ForEachCharacter(const std::u16string& units, Visit visit) {
  for (size_t i = 0; i < units.size();) {
    const char16_t u = units[i];
    // The bound is tested before the next unit is read, so a high surrogate at the end of the text
    // takes the else branch, with length 1.
    if (IsHighSurrogate(u) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      // For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200 and 0x10000 gives U+1F600.
      const char32_t c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
      if (!visit(c, i, size_t{2})) return;
      i += 2;
    } else {
      if (!visit(char32_t(u), i, size_t{1})) return;
      i += 1;
    }
  }
}

}  // namespace

CharacterSetRef CharacterSet::characterSetWithCharactersInString(std::u16string_view characters) {
  std::set<char32_t> members;
  ForEachCharacter(std::u16string(characters), [&](char32_t c, size_t, size_t) {
    members.insert(c);
    return true;
  });
  return CharacterSetRef(new CharacterSet(std::move(members), false));
}

CharacterSetRef CharacterSet::whitespaceAndNewlineCharacterSet() {
  // Built once, on the first call, and shared by later callers, which is why it is handed out as
  // const.
  static const CharacterSetRef set = [] {
    std::set<char32_t> members{0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t c = 0x09; c <= 0x0D; ++c) members.insert(c);
    for (char32_t c = 0x2000; c <= 0x200A; ++c) members.insert(c);
    return CharacterSetRef(new CharacterSet(std::move(members), false));
  }();
  return set;
}

CharacterSetRef CharacterSet::invertedSet() const {
  return CharacterSetRef(new CharacterSet(m_characters, !m_inverted));
}

bool CharacterSet::characterIsMember(char32_t character) const {
  // The != works as an exclusive or: a listed character gives true in a plain set and false in an
  // inverted one.
  return (m_characters.count(character) != 0) != m_inverted;
}

std::optional<Range> RangeOfCharacterFromSet(const PlatformString& text, const CharacterSet& set) {
  std::optional<Range> found;
  ForEachCharacter(text.Utf16(), [&](char32_t c, size_t location, size_t length) {
    if (!set.characterIsMember(c)) return true;
    found = Range{location, length};
    return false;
  });
  return found;
}

PlatformStringRef StringByRemovingCharactersInSet(const PlatformString& text, const CharacterSet& set) {
  const std::u16string& units = text.Utf16();
  std::u16string kept;
  kept.reserve(units.size());
  ForEachCharacter(units, [&](char32_t c, size_t location, size_t length) {
    if (!set.characterIsMember(c)) kept.append(units, location, length);
    return true;
  });
  return PlatformString::Make(std::move(kept));
}

PlatformStringRef StringByTrimmingCharactersInSet(const PlatformString& text, const CharacterSet& set) {
  const std::u16string& units = text.Utf16();
  // These start values leave first >= end when no character is kept, as in an empty text. For " a
  // b " the kept characters give first 1 and end 4, so the result is the 3 units "a b".
  size_t first = units.size();
  size_t end = 0;
  ForEachCharacter(units, [&](char32_t c, size_t location, size_t length) {
    if (!set.characterIsMember(c)) {
      first = std::min(first, location);
      end = location + length;
    }
    return true;
  });
  if (first >= end) return PlatformString::Make(u"");
  return PlatformString::Make(units.substr(first, end - first));
}

}  // namespace oxplatform
