/*
 * Groups meeting IDs from the left in place of the base's right-hand grouping.
 */
#include "ui/support/OXMeetingIDFormatter.h"

#include <algorithm>

namespace oxgui {

OXMeetingIDFormatter::OXMeetingIDFormatter() { setNonIDCharacterSet(NonDigitCharacterSet()); }

void OXMeetingIDFormatter::InsertSeparators(std::u16string& id, size_t baseLength) const {
  const size_t length = id.size();
  const std::u16string mark = separator();
  size_t k = 1;
  for (size_t index : {firstSeparatorIndex(), secondSeparatorIndex(), thirdSeparatorIndex()}) {
    // For "m12345678" the hyphens go in at 3 and 7, giving "m12-345-678"; "m12" gets none.
    if (baseLength + index < length) id.insert(std::min(index + k, id.size()), mark);
    ++k;
  }
}

}  // namespace oxgui
