#pragma once
// Formatters: an object value to its text and back, and the check a text
// field makes while the user types. The check gets the proposed text and
// selection (after the keystroke or paste) and the original ones, and
// answers accept (take the proposed text), refuse (keep the original), or
// replace (take the text and selection it gives).
#include "platform/Geometry.h"
#include "platform/PlatformString.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Drawing.h"

namespace oxplatform {

struct PartialStringCheck {
  enum class Answer { Accept, Refuse, Replace };
  Answer answer = Answer::Accept;
  PlatformStringRef string;  // Replace: the text to take
  Range selection;           // Replace: the selection to take

  static PartialStringCheck Accept() { return {}; }
  static PartialStringCheck Refuse() { return {Answer::Refuse, nullptr, {}}; }
  static PartialStringCheck Replace(PlatformStringRef string, Range selection) {
    return {Answer::Replace, std::move(string), selection};
  }
};

class Formatter {
 public:
  virtual ~Formatter() = default;
  // The text of the value; null when the value is of no kind it formats.
  virtual PlatformStringRef stringForObjectValue(const Object& value) const = 0;
  // The text with the default attributes.
  virtual AttributedString attributedStringForObjectValue(const Object& value,
                                                          const TextAttributes& defaultAttributes) const {
    return AttributedString{stringForObjectValue(value), defaultAttributes};
  }
  // The value of the text; false (with a description when asked) when the
  // text is no value.
  virtual bool getObjectValue(Object& value, const PlatformStringRef& string,
                              PlatformStringRef* errorDescription) const = 0;
  // The check while typing; the base accepts.
  virtual PartialStringCheck isPartialStringValid(const PlatformStringRef& proposed, Range proposedSelection,
                                                  const PlatformStringRef& original, Range originalSelection) const {
    return PartialStringCheck::Accept();
  }
};

// Numbers: a number to its decimal text ("12", "1.5") and back; every
// partial text is accepted.
class NumberFormatter : public Formatter {
 public:
  PlatformStringRef stringForObjectValue(const Object& value) const override;
  bool getObjectValue(Object& value, const PlatformStringRef& string,
                      PlatformStringRef* errorDescription) const override;
};

}  // namespace oxplatform
