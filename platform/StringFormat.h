#pragma once
// The platform's string format with object placeholders: "%@" takes the next
// argument, "%N$@" argument N (from 1), "%%" is one "%". Any other "%"
// sequence (an unconverted "%3%", a "%d") is copied as it stands, and so is a
// placeholder whose argument the list lacks: nothing is read past the list.
// A nil argument shows as "(null)".
#include "platform/PlatformString.h"

#include <vector>

namespace oxplatform {

// Nil for a nil format.
PlatformStringRef StringWithFormat(const PlatformStringRef& format, const std::vector<PlatformStringRef>& arguments);

}  // namespace oxplatform
