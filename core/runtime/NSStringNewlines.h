#pragma once
// Line ends of platform strings: the partner's side writes CR LF, the device
// LF. A nil string gives nil.
#include "platform/PlatformString.h"

namespace oxhelper {

// Every CR LF becomes LF; a lone CR stays.
oxplatform::PlatformStringRef StringByReplacingWindowsNewlinesWithUnixNewlines(
    const oxplatform::PlatformStringRef& text);
// CR LF first becomes LF (so none doubles its CR), then every LF becomes CR LF.
oxplatform::PlatformStringRef StringByReplacingUnixNewlinesWithWindowsNewLines(
    const oxplatform::PlatformStringRef& text);
// The string with one U+0000 after it.
oxplatform::PlatformStringRef StringByAppendingNullCharacter(const oxplatform::PlatformStringRef& text);

}  // namespace oxhelper
