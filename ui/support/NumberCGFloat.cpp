/*
 * Converts between Number and the 32-bit drawing float; both makers end in Number::WithFloat.
 */
#include "ui/support/NumberCGFloat.h"

namespace oxgui {

CGFloat CGFlaotValue(const oxplatform::Number& number) { return number.floatValue(); }

oxplatform::Number InitWithCGFloat(CGFloat value) { return oxplatform::Number::WithFloat(value); }

oxplatform::Number NumberWithCGFloat(CGFloat value) { return InitWithCGFloat(value); }

}  // namespace oxgui
