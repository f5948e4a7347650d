/*
 * Converts between code points and their UTF-8 or UTF-16 units, one at a time. ValidUtf8 joins the
 * two UTF-8 directions: it decodes with ReadUtf8, puts U+FFFD where that fails and encodes the
 * result again with AppendUtf8.
 */
#include "platform/Utf8.h"

namespace oxplatform {

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC gives E2 82 AC: the top 4 bits, then two groups of 6.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16(std::u16string& out, std::uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // U+1F600 leaves 0xF600, which splits into D83D and DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
  }
}

bool ReadUtf8(const unsigned char*& p, const unsigned char* end, std::uint32_t& cp) {
  // Read without a bounds check, so the caller must ensure p < end.
  const unsigned char lead = *p++;
  if (lead < 0x80) {
    cp = lead;
    return true;
  }
  int trail;
  std::uint32_t minimum;
  // C0 and C1 could only start overlong forms, and leads above F4 only values past U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1, cp = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2, cp = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  for (int i = 0; i < trail; ++i) {
    if (p == end) return false;
    const unsigned char c = *p++;
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Rejects overlong forms such as E0 80 80, which decodes to 0, below the minimum 0x800.
  return cp >= minimum && IsScalarValue(cp);
}

std::string ValidUtf8(std::string_view bytes) {
  std::string text;
  // Only a starting size: a single bad byte grows to the three bytes of U+FFFD.
  text.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p < end) {
    std::uint32_t cp = 0;
    if (!ReadUtf8(p, end, cp)) cp = 0xFFFD;
    AppendUtf8(text, cp);
  }
  return text;
}

}  // namespace oxplatform
