/*
 * Answers questions about the process, its user and the locale, and offers GUID text and CRC-32
 * sums. Several answers are constants here, and the others come from the platform layer, with
 * names and codes converted to wide strings. Locale queries return an empty string when there is
 * no locale or country.
 */
#include "core/runtime/ProcessQueries.h"

#include "core/runtime/CFRefHolder.h"
#include "core/runtime/DeviceHelpers.h"
#include "core/runtime/StringConversion.h"
#include "platform/Locale.h"
#include "platform/ThreadInfo.h"
#include "platform/UserInfo.h"
#include "platform/UuidGenerator.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <zlib.h>

#include <cwctype>
#include <string>

namespace oxhelper {

bool IsTerminalServer() { return false; }
bool IsServiceProcess() { return false; }
bool IsUserAdministrator() { return false; }

int32_t GetCurrentSessionId() {
  const int32_t uid = GetProcessOwnerUid();
  // A uid of -1 is mapped to the invalid session; any other uid serves as the session number.
  return uid == -1 ? kInvalidSessionId : uid;
}

int32_t GetConsoleSessionId() { return 0; }

int32_t GetProcessId() { return oxplatform::CurrentProcessId(); }

uint64_t GetThreadId() { return oxplatform::CurrentThreadId(); }

std::wstring GetUserName() { return WStringFrom(StringWithStdString(oxplatform::GetUserName())); }

bool Is64BitCapable() { return IsCPU64BitCapable(); }

std::wstring GetCountryCode() {
  std::wstring text;
  const oxplatform::LocaleRef locale = oxplatform::CopyCurrentLocale();
  if (!locale) return text;
  std::string country = locale->CountryCode();
  if (!country.empty()) {
    if (country.size() >= 3) country.resize(2);
    text = CFStringToWString(StringWithStdString(country));
  }
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

std::wstring GetCountryDisplayName() {
  const oxplatform::LocaleRef locale = oxplatform::CopyCurrentLocale();
  if (!locale || locale->CountryCode().empty()) return std::wstring();
  // The name as the locale's own language writes it.
  const icu::Locale named(locale->LanguageCode().c_str(), locale->CountryCode().c_str());
  icu::UnicodeString name;
  // The same locale names the country and picks the language of the answer: "de" with "DE" gives
  // "Deutschland".
  named.getDisplayCountry(named, name);
  std::string utf8;
  name.toUTF8String(utf8);
  return Utf82WString(utf8, true);
}

std::wstring CreateGuidString() {
  const std::string canonical = oxplatform::UuidCreateString(oxplatform::CreateUuid());
  return L"{" + CFStringToWString(StringWithStdString(canonical)) + L"}";
}

uint32_t CalcCRC32(const void* data, size_t length, uint32_t previous) {
  // Without this, zlib would answer a null buffer with its start value 0 and lose the running sum.
  // Start with 0 and pass each result as previous to sum data in pieces.
  if (!data || length == 0) return previous;
  // The _z variant takes a size_t length, so long buffers are not cut to 32 bits.
  return static_cast<uint32_t>(::crc32_z(previous, static_cast<const Bytef*>(data), length));
}

uint32_t CombineCRC32(uint32_t first, uint32_t second, uint64_t secondLength) {
  // Gives the sum of the first block followed by the second without reading either. The order
  // matters, and only the second block's length is needed.
  return static_cast<uint32_t>(::crc32_combine(first, second, static_cast<z_off_t>(secondLength)));
}

}  // namespace oxhelper
