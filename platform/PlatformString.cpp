/*
 * Converts between UTF-8 or little-endian UTF-32 bytes and strings held as UTF-16 code units, and
 * reads such strings as integers or booleans. The factories decode strictly and return null at the
 * first bad sequence, while the encoders share one walk over the units and differ only in how they
 * treat an unpaired surrogate. The number readers scan a leading prefix and never fail.
 */
#include "platform/PlatformString.h"

#include "platform/Utf8.h"

#include <limits>

namespace oxplatform {

namespace {

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Strict UTF-8 decoding into UTF-16; false on any malformed sequence.
bool DecodeUtf8Strict(std::string_view in, std::u16string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const auto* end = p + in.size();
  while (p < end) {
    uint32_t cp;
    // On failure `out` keeps the units decoded so far, so callers must drop it.
    if (!ReadUtf8(p, end, cp)) return false;
    AppendUtf16(out, cp);
  }
  return true;
}

void AppendUtf32LE(uint32_t cp, std::string& out) {
  // Lowest byte first whatever the host's byte order: 0x1F600 gives 00 F6 01 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((cp >> (8 * i)) & 0xFF));
}

// Walks the code units; calls onCodePoint for each scalar value and
// onUnpaired for each unpaired surrogate.
template <class OnCodePoint, class OnUnpaired>
void Walk(const std::u16string& units, OnCodePoint onCodePoint, OnUnpaired onUnpaired) {
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (IsHigh(u) && i + 1 < units.size() && IsLow(units[i + 1])) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      onCodePoint(0x10000 + ((uint32_t(u) - 0xD800) << 10) + (uint32_t(units[i + 1]) - 0xDC00));
      // Steps over the low half, which would otherwise be reported as unpaired.
      ++i;
    } else if (IsHigh(u) || IsLow(u)) {
      onUnpaired();
    } else {
      onCodePoint(u);
    }
  }
}

}  // namespace

PlatformStringRef PlatformString::CreateWithUtf8(std::string_view utf8) {
  std::u16string units;
  if (!DecodeUtf8Strict(utf8, units)) return nullptr;
  return std::make_shared<const PlatformString>(std::move(units));
}

PlatformStringRef PlatformString::StringWithUtf8(std::string_view utf8) {
  auto result = CreateWithUtf8(utf8);
  // Malformed input gives an empty string here, never null.
  return result ? result : std::make_shared<const PlatformString>();
}

PlatformStringRef PlatformString::CreateWithUtf32LE(const void* bytes, size_t size) {
  // A null pointer is accepted only with size 0, which gives an empty string.
  if (size % 4 != 0 || (size && !bytes)) return nullptr;
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::u16string units;
  units.reserve(size / 4);
  for (size_t i = 0; i < size; i += 4) {
    const uint32_t cp = p[i] | (uint32_t(p[i + 1]) << 8) | (uint32_t(p[i + 2]) << 16) | (uint32_t(p[i + 3]) << 24);
    if (!IsScalarValue(cp)) return nullptr;
    AppendUtf16(units, cp);
  }
  return std::make_shared<const PlatformString>(std::move(units));
}

PlatformStringRef PlatformString::Make(std::u16string units) {
  // The units are not checked, so unpaired surrogates can enter here; the encoders must cope with
  // them.
  return std::make_shared<const PlatformString>(std::move(units));
}

std::string PlatformString::GetBytesUtf32LE(char lossByte) const {
  std::string out;
  out.reserve(m_units.size() * 4);
  Walk(
      m_units, [&](uint32_t cp) { AppendUtf32LE(cp, out); },
      [&] { AppendUtf32LE(static_cast<unsigned char>(lossByte), out); });
  return out;
}

std::optional<std::string> PlatformString::DataUsingUtf32LE() const {
  std::string out;
  bool lossless = true;
  Walk(
      m_units, [&](uint32_t cp) { AppendUtf32LE(cp, out); }, [&] { lossless = false; });
  // One unpaired surrogate discards the whole result.
  if (!lossless) return std::nullopt;
  return out;
}

std::string PlatformString::ToUtf8() const {
  std::string out;
  auto put = [&out](uint32_t cp) { AppendUtf8(out, cp); };
  Walk(m_units, put, [&] { put(0xFFFD); });
  return out;
}

namespace {

// White space as the text rules skip it: the ASCII blanks and line breaks,
// the no-break space and the Unicode spaces and separators.
bool IsTextRuleSpace(char16_t u) {
  return u == u' ' || (u >= u'\t' && u <= u'\r') || u == 0x85 || u == 0xA0 || u == 0x1680 ||
         (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F ||
         u == 0x3000;
}

size_t SkipTextRuleSpace(const std::u16string& units, size_t at) {
  while (at < units.size() && IsTextRuleSpace(units[at])) ++at;
  return at;
}

}  // namespace

// Parses blanks, one optional sign and then digits up to the first other character; without digits
// the result is 0.
std::int64_t PlatformString::integerValue() const {
  size_t at = SkipTextRuleSpace(m_units, 0);
  bool negative = false;
  if (at < m_units.size() && (m_units[at] == u'+' || m_units[at] == u'-')) {
    negative = m_units[at] == u'-';
    ++at;
  }
  // Accumulated as a negative number, which reaches the lowest value too.
  constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  bool saturated = false;
  for (; at < m_units.size() && m_units[at] >= u'0' && m_units[at] <= u'9'; ++at) {
    const int digit = m_units[at] - u'0';
    if (saturated) continue;
    // Tests before multiplying, as signed overflow is undefined. With value -922337203685477580,
    // digit 8 still fits and gives the lowest value, while 9 saturates.
    if (value < (kLowest + digit) / 10) {
      saturated = true;
      continue;
    }
    value = value * 10 - digit;
  }
  if (saturated) return negative ? kLowest : std::numeric_limits<std::int64_t>::max();
  if (negative) return value;
  // The lowest value has no positive counterpart, so "9223372036854775808" is clamped to the
  // maximum instead of being negated.
  return value == kLowest ? std::numeric_limits<std::int64_t>::max() : -value;
}

bool PlatformString::boolValue() const {
  size_t at = SkipTextRuleSpace(m_units, 0);
  if (at < m_units.size() && (m_units[at] == u'+' || m_units[at] == u'-')) ++at;
  while (at < m_units.size() && m_units[at] == u'0') ++at;
  if (at >= m_units.size()) return false;
  const char16_t u = m_units[at];
  // Only the first character after blanks, one sign and zeros decides: "-007" and "0yes" are true,
  // "000" and "no" false.
  return u == u'Y' || u == u'y' || u == u'T' || u == u't' || (u >= u'1' && u <= u'9');
}

}  // namespace oxplatform
