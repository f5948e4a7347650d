/*
 * Screens each edit before the number formatter sees it: first the length, then the characters. A
 * null text skips both checks.
 */
#include "ui/support/OXDecimalNumberFormatter.h"

#include "ui/support/OXIDFormatterBase.h"

#include <limits>

namespace oxgui {

OXDecimalNumberFormatter::OXDecimalNumberFormatter()
    : maxLength_(std::numeric_limits<size_t>::max()), invalidCharactersSet_(NonDigitCharacterSet()) {}

oxplatform::PartialStringCheck OXDecimalNumberFormatter::isPartialStringValid(
    const oxplatform::PlatformStringRef& proposed, oxplatform::Range proposedSelection,
    const oxplatform::PlatformStringRef& original, oxplatform::Range originalSelection) const {
  if (proposed) {
    // A text of exactly the maximum length passes: with a maximum of 6, the seventh character is
    // refused.
    if (proposed->Length() > maxLength_) return oxplatform::PartialStringCheck::Refuse();
    // A null set turns the character check off.
    if (invalidCharactersSet_ && oxplatform::RangeOfCharacterFromSet(*proposed, *invalidCharactersSet_)) {
      return oxplatform::PartialStringCheck::Refuse();
    }
  }
  return NumberFormatter::isPartialStringValid(proposed, proposedSelection, original, originalSelection);
}

}  // namespace oxgui
