#pragma once
// Numeric code fields: a keystroke that makes the text longer than the
// maximum length or brings a character other than a digit 0-9 is refused;
// otherwise the number formatter decides. Storyboards make these; the
// constructor sets what they set (no length limit, digits only).
#include "platform/CharacterSet.h"
#include "platform/ui/Formatter.h"

#include <cstddef>

namespace oxgui {

class OXDecimalNumberFormatter : public oxplatform::NumberFormatter {
 public:
  OXDecimalNumberFormatter();

  size_t maxLength() const { return maxLength_; }
  void setMaxLength(size_t length) { maxLength_ = length; }
  const oxplatform::CharacterSetRef& invalidCharactersSet() const { return invalidCharactersSet_; }
  void setInvalidCharactersSet(oxplatform::CharacterSetRef set) { invalidCharactersSet_ = std::move(set); }

  oxplatform::PartialStringCheck isPartialStringValid(const oxplatform::PlatformStringRef& proposed,
                                                      oxplatform::Range proposedSelection,
                                                      const oxplatform::PlatformStringRef& original,
                                                      oxplatform::Range originalSelection) const override;

 private:
  size_t maxLength_;
  oxplatform::CharacterSetRef invalidCharactersSet_;
};

}  // namespace oxgui
