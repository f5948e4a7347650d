#include "platform/PlatformString.h"

namespace oxplatform {

namespace {

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void AppendCodePoint(uint32_t cp, std::u16string& out) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
  }
}

// Strict UTF-8 decoding into UTF-16; false on any malformed sequence.
bool DecodeUtf8Strict(std::string_view in, std::u16string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const auto* end = p + in.size();
  while (p < end) {
    const unsigned char lead = *p++;
    if (lead < 0x80) {
      out.push_back(lead);
      continue;
    }
    int trail;
    uint32_t cp;
    uint32_t minimum;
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
      if (p == end || (*p & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (*p++ & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    AppendCodePoint(cp, out);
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
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return nullptr;
    AppendCodePoint(cp, units);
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
  auto put = [&out](uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  };
  Walk(m_units, put, [&] { put(0xFFFD); });
  return out;
}

}  // namespace oxplatform
