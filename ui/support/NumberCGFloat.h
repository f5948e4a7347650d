#pragma once
// Numbers of the drawing's float type (32 bits here).
#include "platform/UserDefaults.h"

namespace oxgui {

using CGFloat = float;

// The number's floatValue (the name is spelt as the callers know it).
CGFloat CGFlaotValue(const oxplatform::Number& number);
oxplatform::Number InitWithCGFloat(CGFloat value);
oxplatform::Number NumberWithCGFloat(CGFloat value);

}  // namespace oxgui
