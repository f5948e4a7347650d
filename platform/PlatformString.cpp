#include "platform/PlatformString.h"

#include "platform/Utf8.h"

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
    if (!ReadUtf8(p, end, cp)) return false;
    AppendUtf16(out, cp);
  }
  return true;
}

void AppendUtf32LE(uint32_t cp, std::string& out) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((cp >> (8 * i)) & 0xFF));
}

// Walks the code units; calls onCodePoint for each scalar value and
// onUnpaired for each unpaired surrogate.
template <class OnCodePoint, class OnUnpaired>
void Walk(const std::u16string& units, OnCodePoint onCodePoint, OnUnpaired onUnpaired) {
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (IsHigh(u) && i + 1 < units.size() && IsLow(units[i + 1])) {
      onCodePoint(0x10000 + ((uint32_t(u) - 0xD800) << 10) + (uint32_t(units[i + 1]) - 0xDC00));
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
  return result ? result : std::make_shared<const PlatformString>();
}

PlatformStringRef PlatformString::CreateWithUtf32LE(const void* bytes, size_t size) {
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
  if (!lossless) return std::nullopt;
  return out;
}

std::string PlatformString::ToUtf8() const {
  std::string out;
  auto put = [&out](uint32_t cp) { AppendUtf8(out, cp); };
  Walk(m_units, put, [&] { put(0xFFFD); });
  return out;
}

}  // namespace oxplatform
