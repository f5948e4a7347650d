/*
 * Sets the non-ID characters so that the base keeps digits.
 */
#include "ui/support/OXIDFormatter.h"

namespace oxgui {

OXIDFormatter::OXIDFormatter() { setNonIDCharacterSet(NonDigitCharacterSet()); }

}  // namespace oxgui
