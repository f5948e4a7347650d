// Decoders of outside text and bytes: UTF-8, UTF-16, UTF-16LE parameters,
// UTF-32LE platform strings, Base64, UUID text, decimal numbers, session
// identifiers and participant-identifier sets. Every input must decode without
// reading out of bounds, and what a decoder gives must encode back cleanly.
#include "core/runtime/Base64.h"
#include "core/runtime/CException.h"
#include "core/runtime/GenericSessionIdentifier.h"
#include "core/runtime/Logging.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "core/runtime/StringConversion.h"
#include "core/runtime/Uuid.h"
#include "fuzz/FuzzSupport.h"
#include "platform/PlatformString.h"

#include <cstdlib>
#include <string>

namespace oxfuzz::string_decode_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = oxfuzz::QuietLogging(1000);
  (void)quiet;
  using namespace oxhelper;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // UTF-8: the lenient result is valid text and re-encodes to a subsequence no longer than the input.
  const std::wstring wide = StringToWString(bytes);
  const std::string again = WStringToString(wide);
  Check(again.size() <= bytes.size());
  Check(StringToWString(again) == wide);
  const std::wstring strict = Utf82WString(bytes, false);
  Check(strict.empty() || Utf82WString(bytes, true) == strict);

  // UTF-16 from the same bytes, as units and as little-endian parameter bytes.
  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  const std::wstring fromUnits = Utf16ToWString(units);
  Check(Utf16ToWString(WStringToUtf16(fromUnits)) == fromUnits);
  const std::wstring fromParam = Utf16LEBytesToWString(data, size);
  Check(Utf16LEBytesToWString(WStringToUtf16LEBytes(fromParam, false)) == fromParam);

  // Arbitrary 32-bit values as wide text: encoders drop what is no code point.
  std::wstring raw(size / 4, L'\0');
  for (size_t i = 0; i < raw.size(); ++i) {
    raw[i] = static_cast<wchar_t>(data[4 * i] | (data[4 * i + 1] << 8) | (data[4 * i + 2] << 16) |
                                  (uint32_t(data[4 * i + 3]) << 24));
  }
  (void)WString2Utf8(raw, true);
  (void)EscapeJsonString(raw, true);
  (void)Base64DecodeToString(std::wstring_view(raw));
  (void)StringToUuid(std::wstring_view(raw));
  (void)StringToInt(raw, 0);
  (void)StringToUInt(raw, 0);
  (void)MeetingIdentifier(raw).ToString();
  if (auto platform = oxplatform::PlatformString::CreateWithUtf32LE(data, size - size % 4)) {
    (void)platform->ToUtf8();
    (void)platform->GetBytesUtf32LE('?');
  }
  if (auto platform = oxplatform::PlatformString::CreateWithUtf8(bytes)) Check(platform->ToUtf8() == bytes);

  // Base64: the output never exceeds three bytes per four characters, and round-trips.
  const std::string decoded = Base64DecodeToString(bytes);
  Check(decoded.size() <= (size + 3) / 4 * 3);
  Check(Base64DecodeToString(Base64Encode(decoded.data(), decoded.size())) == decoded);

  (void)StringToUuid(std::string_view(bytes));
  (void)HexDump(data, size > 4096 ? 4096 : size);

  try {
    const auto set = ParticipantIdentifierSetFromBytes(data, size);
    Check(set.size() <= size / 4);
  } catch (const CException&) {
  }
  (void)ParticipantIdentifier::FromParamValue(bytes);
  return 0;
}

}  // namespace oxfuzz::string_decode_fuzz
