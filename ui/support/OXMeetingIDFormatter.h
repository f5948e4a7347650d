#pragma once
// Meeting IDs: "m" and up to eight digits grouped from the left with a
// hyphen (mdd-ddd-ddd). The caret follows the right-anchored counting of the
// base, as for every ID field.
#include "ui/support/OXIDFormatterBase.h"

namespace oxgui {

class OXMeetingIDFormatter : public OXIDFormatterBase {
 public:
  OXMeetingIDFormatter();

  std::u16string separator() const override { return u"-"; }
  size_t firstSeparatorIndex() const override { return 2; }
  size_t secondSeparatorIndex() const override { return 5; }
  size_t thirdSeparatorIndex() const override { return 100000; }  // never reached
  size_t maximumIDLength() const override { return 9; }
  std::u16string baseIDString() const override { return u"m"; }

 protected:
  // From the left: the k-th separator goes after its index plus the k - 1
  // separators before it.
  void InsertSeparators(std::u16string& id, size_t baseLength) const override;
};

}  // namespace oxgui
