// Feeds any bytes as a configuration document into the three payload
// builders and completes every profile they build. Traps when an exception
// escapes, when a profile cannot be written or the property-list library
// cannot read it back as it was completed, when its top level or its payload
// lacks a key every profile has, and when its bytes are no well-formed XML
// 1.0 text: not UTF-8, a character XML 1.0 cannot carry, or a raw carriage
// return (which a reader would turn into a line feed). A partner's name is
// refused exactly when a profile cannot carry it.
//
// Input: one byte n, then n % 16 bytes of the partner's name, then the
// document; both read as UTF-8, leniently.
#include "core/runtime/StringConversion.h"
#include "fuzz/FuzzSupport.h"
#include "remotesupport/configuration/ConfigurationProfileText.h"
#include "remotesupport/configuration/EmailPayloadContent.h"
#include "remotesupport/configuration/ExchangePayloadContent.h"
#include "remotesupport/configuration/MobileConfigCreator.h"
#include "remotesupport/configuration/WifiPayloadContent.h"
#include "tests/remotesupport/configuration/PlistTrees.h"

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace oxfuzz::configuration_document_fuzz {
namespace {

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "ConfigurationDocumentFuzz: %s\n", what);
  std::abort();
}

// True when `bytes` are UTF-8 whose every character XML 1.0 can carry, and
// hold no raw carriage return.
bool IsXmlText(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    std::uint32_t code = 0;
    std::size_t length = 0;
    if (lead < 0x80) {
      code = lead;
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      code = lead & 0x1F;
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      code = lead & 0x0F;
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      code = lead & 0x07;
      length = 4;
    } else {
      return false;
    }
    if (at + length > bytes.size()) return false;
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(bytes[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    if (code == 0x0D) return false;
    if (code < 0x20 && code != 0x09 && code != 0x0A) return false;
    if (code == 0xFFFE || code == 0xFFFF) return false;
    at += length;
  }
  return true;
}

bool HasText(plist_t dictionary, const char* key) {
  plist_t node = plist_dict_get_item(dictionary, key);
  return node != nullptr && plist_get_node_type(node) == PLIST_STRING;
}

bool HasInteger(plist_t dictionary, const char* key) {
  plist_t node = plist_dict_get_item(dictionary, key);
  return node != nullptr && plist_get_node_type(node) == PLIST_UINT;
}

void CheckProfile(plist_t top, const std::wstring& partner) {
  const auto creator = oxremotesupport::MobileConfigCreator::initWithPayloadContent(top, partner);
  Require((creator != nullptr) == oxremotesupport::ProfileCanCarry(partner), "a name refused or taken wrongly");
  if (!creator) return;
  const std::string xml = creator->GetMobileConfig();
  Require(!xml.empty(), "no profile written");
  Require(IsXmlText(xml), "the profile is no XML 1.0 text");
  plist_t back = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &back);
  Require(back != nullptr, "the profile does not read back");
  const bool same = oxtest::SamePlistTree(back, creator->mobileConfig());
  plist_free(back);
  Require(same, "the profile reads back different");
  plist_t profile = creator->mobileConfig();
  for (const char* key : {"PayloadIdentifier", "PayloadDisplayName", "PayloadUUID", "PayloadType",
                          "PayloadOrganization"}) {
    Require(HasText(profile, key), key);
  }
  Require(HasInteger(profile, "PayloadVersion"), "PayloadVersion");
  plist_t content = plist_dict_get_item(profile, "PayloadContent");
  Require(content && plist_get_node_type(content) == PLIST_ARRAY && plist_array_get_size(content) == 1,
          "PayloadContent is no array of one payload");
  plist_t payload = plist_array_get_item(content, 0);
  Require(plist_get_node_type(payload) == PLIST_DICT, "the payload is no dictionary");
  for (const char* key : {"PayloadUUID", "PayloadType", "PayloadIdentifier"}) Require(HasText(payload, key), key);
  Require(HasInteger(payload, "PayloadVersion"), "the payload's PayloadVersion");
}

void CheckAll(plist_t profiles, const std::wstring& partner) {
  Require(profiles != nullptr && plist_get_node_type(profiles) == PLIST_ARRAY, "no array of profiles");
  for (uint32_t i = 0; i < plist_array_get_size(profiles); ++i) CheckProfile(plist_array_get_item(profiles, i), partner);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(300, [&] {
    if (size == 0) return;
    const std::size_t nameLength = std::min<std::size_t>(data[0] % 16, size - 1);
    const std::string_view name(reinterpret_cast<const char*>(data + 1), nameLength);
    const std::string_view text(reinterpret_cast<const char*>(data + 1 + nameLength), size - 1 - nameLength);
    const std::wstring partner = oxhelper::StringToWString(name);
    const std::wstring document = oxhelper::StringToWString(text);
    if (const auto wifi = oxremotesupport::WifiPayloadContent::initWithFile(document)) {
      CheckAll(wifi->GetWifiConfig(), partner);
    }
    if (const auto email = oxremotesupport::EmailPayloadContent::initWithFile(document)) {
      CheckAll(email->GetEmailConfig(), partner);
    }
    if (const auto exchange = oxremotesupport::ExchangePayloadContent::initWithFile(document)) {
      CheckAll(exchange->GetExchangeConfig(), partner);
    }
  });
}

}  // namespace oxfuzz::configuration_document_fuzz
