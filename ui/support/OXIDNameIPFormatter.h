#pragma once
// A field that takes either a device ID, grouped as OXIDFormatter groups it,
// or a computer name or address, taken as typed: a text with anything but
// digits and spaces is left alone.
#include "ui/support/OXIDFormatter.h"

namespace oxgui {

class OXIDNameIPFormatter : public OXIDFormatter {
 public:
  OXIDNameIPFormatter();

  // Everything but the digits and the separator.
  const oxplatform::CharacterSetRef& validIDOnlyCharacterSet() const { return validIDOnlyCharacterSet_; }

  oxplatform::PartialStringCheck isPartialStringValid(const oxplatform::PlatformStringRef& proposed,
                                                      oxplatform::Range proposedSelection,
                                                      const oxplatform::PlatformStringRef& original,
                                                      oxplatform::Range originalSelection) const override;

 private:
  oxplatform::CharacterSetRef validIDOnlyCharacterSet_;
};

}  // namespace oxgui
