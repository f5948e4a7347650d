/*
 * Chooses for each edit between free text and a grouped ID, looking at the whole proposed text.
 */
#include "ui/support/OXIDNameIPFormatter.h"

namespace oxgui {

OXIDNameIPFormatter::OXIDNameIPFormatter()
    // The separator of OXIDFormatter, named without a virtual call.
    : validIDOnlyCharacterSet_(
          oxplatform::CharacterSet::characterSetWithCharactersInString(u"1234567890" + OXIDFormatter::separator())
              ->invertedSet()) {}

oxplatform::PartialStringCheck OXIDNameIPFormatter::isPartialStringValid(
    const oxplatform::PlatformStringRef& proposed, oxplatform::Range proposedSelection,
    const oxplatform::PlatformStringRef& original, oxplatform::Range originalSelection) const {
  // One character outside the digits and the separator is enough to take the text as typed: "12a"
  // stays, while "1234" goes on and becomes "1 234".
  if (!proposed || oxplatform::RangeOfCharacterFromSet(*proposed, *validIDOnlyCharacterSet_)) {
    return oxplatform::PartialStringCheck::Accept();
  }
  return OXIDFormatter::isPartialStringValid(proposed, proposedSelection, original, originalSelection);
}

}  // namespace oxgui
