#include "core/runtime/CFRefHolder.h"

#include <boost/locale/generator.hpp>
#include <boost/locale/localization_backend.hpp>
#include <boost/locale/conversion.hpp>

#include <algorithm>
#include <cstring>
#include <exception>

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
  // Written in place: a push of each byte costs a call each (chat lines and
  // every other text pass through here).
  std::string bytes(text.size() * 4, '\0');
  char* out = bytes.data();
  for (wchar_t c : text) {
    const auto v = static_cast<uint32_t>(c);
    for (int i = 0; i < 4; ++i) *out++ = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  return bytes;
}

// The one locale of the process that normalizes: ICU's, made on first use.
const std::locale& NormalizingLocale() {
  static const std::locale locale = [] {
    boost::locale::localization_backend_manager manager = boost::locale::localization_backend_manager::global();
    manager.select("icu");
    return boost::locale::generator(manager)("en_US.UTF-8");
  }();
  return locale;
}

// Text below U+0300 is in NFC already: nothing there decomposes into what
// does not compose back, and every combining mark lies above it.
bool IsTriviallyPrecomposed(std::wstring_view text) {
  return std::all_of(text.begin(), text.end(), [](wchar_t c) { return static_cast<uint32_t>(c) < 0x300; });
}

}  // namespace

std::wstring CFStringToWString(const oxplatform::PlatformString* text) {
  if (!text) return std::wstring();
  return FromUtf32LE(text->GetBytesUtf32LE('?'));
}

CFRefHolder CreateCFStringFromWString(std::wstring_view text) { return CFRefHolder(StringWithWStringNoCopy(text)); }

std::wstring WStringFrom(const oxplatform::PlatformString* text) {
  if (!text) return std::wstring();
  const auto bytes = text->DataUsingUtf32LE();
  return bytes ? FromUtf32LE(*bytes) : std::wstring();
}

oxplatform::PlatformStringRef StringWithWString(std::wstring_view text) {
  auto result = StringWithWStringNoCopy(text);
  return result ? result : oxplatform::PlatformString::Make(std::u16string());
}

oxplatform::PlatformStringRef StringWithWStringNoCopy(std::wstring_view text) {
  const std::string bytes = ToUtf32LE(text);
  return oxplatform::PlatformString::CreateWithUtf32LE(bytes.data(), bytes.size());
}

oxplatform::PlatformStringRef StringWithStdString(std::string_view text) {
  return oxplatform::PlatformString::StringWithUtf8(text);
}

std::wstring WStringFromDecomposed(const oxplatform::PlatformString* text) {
  std::wstring wide = WStringFrom(text);
  if (IsTriviallyPrecomposed(wide)) return wide;
  try {
    return boost::locale::normalize(wide, boost::locale::norm_nfc, NormalizingLocale());
  } catch (const std::exception&) {
    // Only scalar values reach ICU; a refusal is a conversion the platform refused.
    return std::wstring();
  }
}

std::wstring PrecomposeWString(std::wstring_view text) {
  return WStringFromDecomposed(StringWithWString(text));
}

}  // namespace oxhelper
