/*
 * Turns typed text into a grouped ID and works out where the caret belongs afterwards. Formatted
 * does the text: strip, put the base string in front, cut, insert separators; validateID and the
 * typing check both go through it. The typing check then compares how many separators the old and
 * new IDs need and shifts the caret by the difference. All methods are const and work from the
 * subclass's virtual values and the character set.
 */
#include "ui/support/OXIDFormatterBase.h"

#include <algorithm>
#include <cstdint>

namespace oxgui {

using oxplatform::PlatformString;
using oxplatform::PlatformStringRef;

// Inverting the ten listed digits makes digits of other scripts count as non-digits too.
oxplatform::CharacterSetRef NonDigitCharacterSet() {
  return oxplatform::CharacterSet::characterSetWithCharactersInString(u"1234567890")->invertedSet();
}

PlatformStringRef OXIDFormatterBase::stringForObjectValue(const oxplatform::Object& value) const {
  const std::string* text = value.AsString();
  return text ? PlatformString::StringWithUtf8(*text) : nullptr;
}

bool OXIDFormatterBase::getObjectValue(oxplatform::Object& value, const PlatformStringRef& string,
                                       PlatformStringRef* errorDescription) const {
  value = string ? oxplatform::Object(string->ToUtf8()) : oxplatform::Object();
  return true;
}

// Without a set nothing counts as an ID character, so the result is empty.
std::u16string OXIDFormatterBase::WithoutNonIDCharacters(const std::u16string& text) const {
  if (!nonIDCharacterSet_) return std::u16string();
  return oxplatform::StringByRemovingCharactersInSet(PlatformString(text), *nonIDCharacterSet_)->Utf16();
}

std::u16string OXIDFormatterBase::Formatted(const std::u16string& input) const {
  const std::u16string base = baseIDString();
  if (!nonIDCharacterSet_) return base;
  std::u16string id = base + WithoutNonIDCharacters(input);
  const size_t maximum = maximumIDLength();
  if (id.size() > maximum) {
    // The text cut at the maximum, formatted anew: its base string is no ID
    // character, so it goes and comes back in front.
    id.resize(maximum);
    id = base + WithoutNonIDCharacters(id);
    // A base string that holds ID characters would survive the stripping and lengthen the rebuilt
    // ID, so the maximum is applied again.
    if (id.size() > maximum) id.resize(maximum);
  }
  InsertSeparators(id, base.size());
  return id;
}

// Places are counted from the end of the unseparated text, which needs ascending indexes. With
// indexes 3, 6 and 9, "1234567" gets marks at 4 and then 1: "1 234 567". The strict comparison
// keeps "123" free of a leading mark.
void OXIDFormatterBase::InsertSeparators(std::u16string& id, size_t baseLength) const {
  const size_t length = id.size();
  const std::u16string mark = separator();
  for (size_t index : {firstSeparatorIndex(), secondSeparatorIndex(), thirdSeparatorIndex()}) {
    // Each insertion lies left of the earlier ones, so the places hold.
    if (baseLength + index < length) id.insert(length - index, mark);
  }
}

PlatformStringRef OXIDFormatterBase::validateID(const PlatformStringRef& input) const {
  return PlatformString::Make(Formatted(input ? input->Utf16() : std::u16string()));
}

size_t OXIDFormatterBase::CountSeparators(const std::u16string& text, size_t toIndex) const {
  const std::u16string mark = separator();
  if (mark.size() != 1) return 0;  // one character never equals a longer separator
  const size_t end = std::min(toIndex, text.size());
  return static_cast<size_t>(std::count(text.begin(), text.begin() + end, mark[0]));
}

// Expects text without separators. For seven digits and indexes 3, 6 and 9, two separators apply,
// at places 4 and 1: atIndex 3 gives 1, and atIndex 4 or more gives 2.
size_t OXIDFormatterBase::NeededSeparators(const std::u16string& text, size_t atIndex) const {
  const size_t length = text.size();
  const size_t indexes[] = {firstSeparatorIndex(), secondSeparatorIndex(), thirdSeparatorIndex()};
  size_t taken = 0;
  if (indexes[2] < length) {
    taken = 3;
  } else if (indexes[1] < length) {
    taken = 2;
  } else if (indexes[0] < length) {
    taken = 1;
  }
  size_t needed = 0;
  for (size_t k = 0; k < taken; ++k) {
    if (indexes[k] <= length && atIndex >= length - indexes[k]) ++needed;
  }
  return needed;
}

size_t OXIDFormatterBase::countSeperatorInString(const PlatformStringRef& string, size_t toIndex) const {
  return string ? CountSeparators(string->Utf16(), toIndex) : 0;
}

size_t OXIDFormatterBase::neededSeperatorsInString(const PlatformStringRef& string, size_t atIndex) const {
  return NeededSeparators(string ? string->Utf16() : std::u16string(), atIndex);
}

oxplatform::PartialStringCheck OXIDFormatterBase::isPartialStringValid(const PlatformStringRef& proposed,
                                                                       oxplatform::Range proposedSelection,
                                                                       const PlatformStringRef& original,
                                                                       oxplatform::Range originalSelection) const {
  // Formatting an empty text would bring the base string back, so accepting it here lets the user
  // clear the field.
  if (!proposed || proposed->Length() == 0) return oxplatform::PartialStringCheck::Accept();
  const std::u16string& typed = proposed->Utf16();
  const std::u16string before = original ? original->Utf16() : std::u16string();
  const std::u16string formatted = Formatted(typed);
  const std::u16string beforeID = WithoutNonIDCharacters(before);
  const std::u16string formattedID = WithoutNonIDCharacters(formatted);
  // Both counts use the stripped IDs, so separators already in the text and the base string don't
  // affect them.
  const size_t had = NeededSeparators(beforeID, beforeID.size());
  const size_t has = NeededSeparators(formattedID, formattedID.size());

  // The caret is computed signed and kept within the result: a group that
  // vanishes left of a short caret must not wrap it around to the end.
  std::int64_t caret = static_cast<std::int64_t>(proposedSelection.location);
  if (proposedSelection.location < typed.size()) {
    if (has < had) {
      if (originalSelection.length < 2) {
        // The caret has fewer characters before it than separators vanished, so it goes to the
        // start.
        if (proposedSelection.location < had - has) {
          caret = 0;
        } else {
          const auto all = static_cast<std::int64_t>(CountSeparators(before, before.size()));
          const auto left = static_cast<std::int64_t>(CountSeparators(formatted, proposedSelection.location));
          const std::int64_t shift = all - left;
          caret -= shift;
          // Deleting the 3 from "1 234 567" leaves the caret at 3 and gives "124 567". The old
          // text had 2 separators and none now lies before the caret, so the shift is 2; adding 1
          // back puts the caret at 2, after the 2.
          if (shift != 0 && shift != 1) caret += 1;
        }
      } else {
        std::u16string rest = before;
        const size_t from = std::min(originalSelection.location, rest.size());
        rest.erase(from, std::min(originalSelection.length, rest.size() - from));
        // Measures the old text without its selection. Its length with separators is at least the
        // number of ID characters, so all needed separators are counted.
        const size_t left = NeededSeparators(WithoutNonIDCharacters(rest), rest.size());
        if (left < has) caret -= static_cast<std::int64_t>(has - left);
      }
    } else if (had < has && proposedSelection.location >= 2) {
      // Typing 9 into "123" after the 2 gives "1 293": the caret moves from 3 to 4 and stays
      // behind the 9.
      caret += static_cast<std::int64_t>(has - had);
    }
  } else {
    // A caret at the end of the typed text stays at the end; the clamp below takes off the extra
    // one.
    caret = static_cast<std::int64_t>(formatted.size()) + 1;
  }
  const auto limit = static_cast<std::int64_t>(formatted.size());
  caret = std::clamp<std::int64_t>(caret, 0, limit);
  const size_t location = static_cast<size_t>(caret);
  // Formatting can shorten the text, so the selection is cut to what remains after the caret.
  const size_t length = std::min(proposedSelection.length, formatted.size() - location);
  return oxplatform::PartialStringCheck::Replace(PlatformString::Make(formatted), oxplatform::Range{location, length});
}

}  // namespace oxgui
