/*
 * Rewrites line ends by copying the UTF-16 units of a string into a new one; the direction towards
 * CR LF runs the opposite conversion first, so both accept text with mixed line ends.
 */
#include "core/runtime/NSStringNewlines.h"

namespace oxhelper {

using oxplatform::PlatformString;
using oxplatform::PlatformStringRef;

PlatformStringRef StringByReplacingWindowsNewlinesWithUnixNewlines(const PlatformStringRef& text) {
  if (!text) return nullptr;
  const std::u16string& units = text->Utf16();
  std::u16string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    // Only the CR directly before an LF is dropped, and the LF follows in the next round: CR CR LF
    // becomes CR LF. The bound check comes first for a CR at the very end.
    if (units[i] == u'\r' && i + 1 < units.size() && units[i + 1] == u'\n') continue;
    out += units[i];
  }
  return PlatformString::Make(std::move(out));
}

PlatformStringRef StringByReplacingUnixNewlinesWithWindowsNewLines(const PlatformStringRef& text) {
  const PlatformStringRef lf = StringByReplacingWindowsNewlinesWithUnixNewlines(text);
  if (!lf) return nullptr;
  std::u16string out;
  // The extra eighth is only a guess at the number of lines; a text with more of them makes the
  // buffer grow.
  out.reserve(lf->Length() + lf->Length() / 8);
  for (char16_t unit : lf->Utf16()) {
    if (unit == u'\n') out += u'\r';
    out += unit;
  }
  return PlatformString::Make(std::move(out));
}

PlatformStringRef StringByAppendingNullCharacter(const PlatformStringRef& text) {
  if (!text) return nullptr;
  return PlatformString::Make(text->Utf16() + u'\0');
}

}  // namespace oxhelper
