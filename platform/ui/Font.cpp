/*
 * Creates fonts and measures text by arithmetic alone, with no font files. The factories fix a
 * name, size and bold flag, and the flag decides the advance per character. To measure, the text
 * is split at "\n" into character counts, each count becomes a width, and the widths become lines.
 */
#include "platform/ui/Font.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace oxplatform {
namespace {

const char* const kKnownFamilies[] = {"Helvetica", "HelveticaNeue", "Courier", "Menlo", "Arial", "ArialMT", "System"};

// Characters per "\n"-separated part, a surrogate pair counting once.
std::vector<size_t> PartLengths(const PlatformStringRef& text) {
  // Starts with one part, so text without "\n" still counts as a line; "ab\n" gives 2 and 0, and
  // the empty last part takes a line too.
  std::vector<size_t> parts(1, 0);
  if (!text) return parts;
  const std::u16string& units = text->Utf16();
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit == u'\n') {
      parts.push_back(0);
      continue;
    }
    // Skips the second half of a pair; a surrogate without its partner counts as one character.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      ++i;
    }
    ++parts.back();
  }
  return parts;
}

}  // namespace

FontRef Font::systemFontOfSize(double size) { return FontRef(new Font("System", size, false)); }

FontRef Font::boldSystemFontOfSize(double size) { return FontRef(new Font("System-Bold", size, true)); }

FontRef Font::italicSystemFontOfSize(double size) { return FontRef(new Font("System-Italic", size, false)); }

FontRef Font::fontWithName(const std::string& name, double size) {
  // Without a "-" find gives npos, and substr then keeps the whole name.
  const std::string family = name.substr(0, name.find('-'));
  const bool known = std::any_of(std::begin(kKnownFamilies), std::end(kKnownFamilies),
                                 [&](const char* f) { return family == f; });
  if (!known) return nullptr;
  return FontRef(new Font(name, size, name.find("Bold") != std::string::npos));
}

FontRef Font::fontWithSize(double size) const { return FontRef(new Font(name_, size, bold_)); }

std::string Font::familyName() const { return name_.substr(0, name_.find('-')); }

Size Font::sizeOfText(const PlatformStringRef& text) const { return boundingSizeOfText(text, 0); }

Size Font::boundingSizeOfText(const PlatformStringRef& text, double width) const {
  // Needed before the loop: an empty text still has one part and would measure one line high.
  if (!text || text->Length() == 0) return {};
  double widest = 0;
  size_t lines = 0;
  for (const size_t length : PartLengths(text)) {
    const double partWidth = length * Advance();
    if (width > 0 && partWidth > width) {
      // A part of 7 regular characters at 10 points is 35 wide; at width 20 that is ceil(1.75) = 2
      // lines, 24 high. Setting widest without max is enough, since no part adds more than the
      // width.
      lines += static_cast<size_t>(std::ceil(partWidth / width));
      widest = width;
    } else {
      lines += 1;
      widest = std::max(widest, partWidth);
    }
  }
  return {widest, lines * lineHeight()};
}

}  // namespace oxplatform
