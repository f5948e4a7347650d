#pragma once
// The six-digit code field of two-factor authentication.
#include "ui/support/OXDecimalNumberFormatter.h"

namespace oxgui {

class OXTFAFormatter : public OXDecimalNumberFormatter {
 public:
  OXTFAFormatter() { setMaxLength(6); }
};

}  // namespace oxgui
