#pragma once
// The formatters of ID fields: while the user types, characters that are no
// part of an ID are dropped, the ID is cut to its maximum length and grouped
// with separators, and the caret is kept where the user expects it. The
// value is the formatted text itself. A subclass supplies the separator, the
// separator indexes, the maximum length (base string and digits, not the
// separators) and the base string, and sets the set of non-ID characters in
// its constructor (none: no stripping and no grouping). Lengths and places
// are in UTF-16 units, as the text field's.
#include "platform/CharacterSet.h"
#include "platform/ui/Formatter.h"

#include <cstddef>
#include <string>

namespace oxgui {

class OXIDFormatterBase : public oxplatform::Formatter {
 public:
  virtual std::u16string separator() const = 0;
  virtual size_t firstSeparatorIndex() const = 0;
  virtual size_t secondSeparatorIndex() const = 0;
  virtual size_t thirdSeparatorIndex() const { return 0; }
  virtual size_t maximumIDLength() const = 0;
  virtual std::u16string baseIDString() const = 0;
  const oxplatform::CharacterSetRef& nonIDCharacterSet() const { return nonIDCharacterSet_; }

  // The object itself when it is a string; null otherwise.
  oxplatform::PlatformStringRef stringForObjectValue(const oxplatform::Object& value) const override;
  // The string itself.
  bool getObjectValue(oxplatform::Object& value, const oxplatform::PlatformStringRef& string,
                      oxplatform::PlatformStringRef* errorDescription) const override;
  // Replaces the proposed text by its formatted form and moves the caret;
  // an empty text is taken as it is.
  oxplatform::PartialStringCheck isPartialStringValid(const oxplatform::PlatformStringRef& proposed,
                                                      oxplatform::Range proposedSelection,
                                                      const oxplatform::PlatformStringRef& original,
                                                      oxplatform::Range originalSelection) const override;

  // The formatted form of any text: the base string, then the ID characters
  // of the text cut to the maximum length, with separators.
  oxplatform::PlatformStringRef validateID(const oxplatform::PlatformStringRef& input) const;
  // How many of the characters before `toIndex` are the separator.
  size_t countSeperatorInString(const oxplatform::PlatformStringRef& string, size_t toIndex) const;
  // How many separators the text needs before its length minus `atIndex`
  // (counted from the right, for the separator indexes below its length);
  // at its length: all it needs.
  size_t neededSeperatorsInString(const oxplatform::PlatformStringRef& string, size_t atIndex) const;

 protected:
  void setNonIDCharacterSet(oxplatform::CharacterSetRef set) { nonIDCharacterSet_ = std::move(set); }
  // Inserts the separators into `id` (the base string of `baseLength` units,
  // then the ID's characters): the base groups from the right.
  virtual void InsertSeparators(std::u16string& id, size_t baseLength) const;

 private:
  std::u16string WithoutNonIDCharacters(const std::u16string& text) const;
  size_t CountSeparators(const std::u16string& text, size_t toIndex) const;
  size_t NeededSeparators(const std::u16string& text, size_t atIndex) const;
  std::u16string Formatted(const std::u16string& input) const;

  oxplatform::CharacterSetRef nonIDCharacterSet_;
};

// The characters that are no digit 0-9.
oxplatform::CharacterSetRef NonDigitCharacterSet();

}  // namespace oxgui
