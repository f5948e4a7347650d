/*
 * Joins a device's saved identifier with fixed text and hashed parts to form the MID of generation
 * 0 or 1. Generation 1 takes its OEM part from the customised-build flag and its scope part from
 * the running edition, then lower-cases the whole text. Nothing is cached, so a MID built after
 * the flag changes follows the new flag.
 */
#include "core/settings/MIDHandling.h"

#include "core/runtime/Edition.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/MachineIdentifiers.h"
#include "encryption/crypto/CryptoHash.h"

#include <atomic>
#include <cstdio>
#include <locale>

namespace oxhelper {

namespace {

std::atomic<bool> g_customisedBuild{false};

// As long as an MD5 in hex, so the scope hash starts 33 characters after the start of "<" in
// either kind of build.
const std::wstring kOemFiller(32, L'~');

std::wstring ToLowerCase(std::wstring text) {
  const std::locale locale;
  for (wchar_t& c : text) c = std::tolower(c, locale);
  return text;
}

}  // namespace

bool GetCustomisedBuildFlag() { return g_customisedBuild.load(); }
void SetCustomisedBuildFlag(bool customised) { g_customisedBuild = customised; }

std::wstring HashMIDPart(const std::wstring& text) {
  const std::string utf8 = WString2Utf8(text, false);
  oxencrypt::broken::CryptoHashMD5 md5;
  md5.Update(utf8);
  const CByteArrayWrapper digest = md5.GetHash();
  const auto* bytes = reinterpret_cast<const unsigned char*>(digest.GetBuffer().get());
  std::wstring hex;
  for (std::int32_t i = 0; i < digest.GetSize(); ++i) {
    wchar_t pair[3];
    // Reading the bytes as unsigned keeps each to two digits, for example 0x0A gives "0a"; the
    // third element holds the terminator.
    std::swprintf(pair, 3, L"%02x", bytes[i]);
    hex += pair;
  }
  return ToLowerCase(hex);
}

std::wstring GetOemMIDHash() { return GetCustomisedBuildFlag() ? HashMIDPart(L"Oxbrindle") : kOemFiller; }

std::wstring GetScopeMIDHash(int) { return HashMIDPart(MIDScopeiOS::GetScope()); }

std::wstring MIDScopeiOS::GetScope() {
  switch (GetEdition()) {
    case 23:
      return L"OXED_SINGLE_VERSION_APP_IOS";
    case 21:
      return L"OXED_MKQ_IOS";
    case 28:
      return L"OXED_QUORREL_IOS";
    case 25:
      return L"OXED_GLIMMERKIT_IOS";
    default:
      throw std::logic_error("MIDScopeiOS::GetScope() implementation missing for current edition");
  }
}

std::wstring MIDHandlingiOS::GetMID() { return GetSavedIdentifierForV0() + L"_iPhone"; }

std::wstring MIDHandlingiOSV1::GetMID() {
  return ToLowerCase(L"i" + GetSavedIdentifierForV1() + L"<" + GetOemMIDHash() + GetScopeMIDHash());
}

}  // namespace oxhelper
