/*
 * Expands object placeholders in one left-to-right pass over UTF-16 units. Inserted arguments are
 * not scanned again, so a "%@" inside an argument stays as text.
 */
#include "platform/StringFormat.h"

namespace oxplatform {

PlatformStringRef StringWithFormat(const PlatformStringRef& format, const std::vector<PlatformStringRef>& arguments) {
  if (!format) return nullptr;
  const std::u16string& text = format->Utf16();
  std::u16string out;
  out.reserve(text.size());
  // Positional placeholders do not advance this: "%2$@ %@" with a and b gives "b a".
  size_t next = 0;  // the argument "%@" takes
  const auto append = [&](size_t index) {
    const PlatformStringRef& argument = arguments[index];
    out += argument ? argument->Utf16() : std::u16string(u"(null)");
  };
  for (size_t i = 0; i < text.size();) {
    if (text[i] != u'%' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    const char16_t after = text[i + 1];
    if (after == u'%') {
      out += u'%';
      i += 2;
      continue;
    }
    if (after == u'@') {
      if (next < arguments.size()) {
        append(next++);
      } else {
        out.append(text, i, 2);
      }
      i += 2;
      continue;
    }
    // "%N$@": digits, then "$@"; a number too large for any list is no argument.
    size_t j = i + 1;
    size_t number = 0;
    bool tooLarge = false;
    while (j < text.size() && text[j] >= u'0' && text[j] <= u'9') {
      // Accumulation stops here, so a long run of digits cannot overflow and wrap round to a valid
      // index.
      if (number > 100000000) tooLarge = true;
      if (!tooLarge) number = number * 10 + (text[j] - u'0');
      ++j;
    }
    const bool positional = j > i + 1 && j + 1 < text.size() && text[j] == u'$' && text[j + 1] == u'@';
    if (positional && !tooLarge && number >= 1 && number <= arguments.size()) {
      append(number - 1);
      i = j + 2;
    } else if (positional) {
      // A position outside the list, such as "%0$@", is copied whole.
      out.append(text, i, j + 2 - i);
      i = j + 2;
    } else {
      // Only the "%" is copied and scanning resumes right after it, so "%5%@" with x gives "%5x".
      out += u'%';
      i += 1;
    }
  }
  return PlatformString::Make(std::move(out));
}

}  // namespace oxplatform
