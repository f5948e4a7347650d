#include "core/runtime/CFRefHolder.h"

#include <cstring>

namespace oxhelper {

namespace {
std::wstring FromUtf32LE(const std::string& bytes) {
  std::wstring out(bytes.size() / 4, L'\0');
  for (size_t i = 0; i < out.size(); ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 4 * i;
    out[i] = static_cast<wchar_t>(p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
  }
  return out;
}

std::string ToUtf32LE(std::wstring_view text) {
  const auto nul = text.find(L'\0');
  if (nul != std::wstring_view::npos) text = text.substr(0, nul);
  std::string bytes;
  bytes.reserve(text.size() * 4);
  for (wchar_t c : text) {
    const auto v = static_cast<uint32_t>(c);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  return bytes;
}
}  // namespace

std::wstring CFStringToWString(const oxplatform::PlatformString* text) {
  if (!text) return std::wstring();
  return FromUtf32LE(text->GetBytesUtf32LE('?'));
}

CFRefHolder CreateCFStringFromWString(std::wstring_view text) {
  const std::string bytes = ToUtf32LE(text);
  return CFRefHolder(oxplatform::PlatformString::CreateWithUtf32LE(bytes.data(), bytes.size()));
}

std::wstring WStringFrom(const oxplatform::PlatformString* text) {
  if (!text) return std::wstring();
  const auto bytes = text->DataUsingUtf32LE();
  return bytes ? FromUtf32LE(*bytes) : std::wstring();
}

oxplatform::PlatformStringRef StringWithWString(std::wstring_view text) {
  const std::string bytes = ToUtf32LE(text);
  auto result = oxplatform::PlatformString::CreateWithUtf32LE(bytes.data(), bytes.size());
  return result ? result : oxplatform::PlatformString::Make(std::u16string());
}

oxplatform::PlatformStringRef StringWithStdString(std::string_view text) {
  return oxplatform::PlatformString::StringWithUtf8(text);
}

}  // namespace oxhelper
