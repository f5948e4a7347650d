#pragma once
// The decimal separator of a locale, as its number symbols give it ("." for
// en_US, "," for de_DE).

#include <string>

#include "platform/Locale.h"

namespace oxhelper {

// UTF-8; "." when the locale's symbols cannot be read.
std::string DecimalSeparator(const oxplatform::Locale& locale);

}  // namespace oxhelper
