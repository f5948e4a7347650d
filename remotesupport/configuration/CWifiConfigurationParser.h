#pragma once
// One Wi-Fi configuration of a configuration document: typed getters over a
// copy of its JSON object, whose member names are the names of the Wi-Fi
// configuration features (MWC_SSID, MWC_ENCRYPTION_TYPE, MWC_PASSWORD). No
// getter throws: see ConfigurationParserBase for null and failure values.

#include <json/value.h>

#include <cstdint>
#include <string>

#include "remotesupport/configuration/ConfigurationParserBase.h"

namespace oxremotesupport {

class CWifiConfigurationParser : private ConfigurationParserBase {
 public:
  // The encryption values of MWC_ENCRYPTION_TYPE.
  static constexpr std::int32_t MWC_ANY = 20;
  static constexpr std::int32_t MWC_OPEN = 21;
  static constexpr std::int32_t MWC_WEP = 22;
  static constexpr std::int32_t MWC_WPA_WPA2_PSK = 23;

  explicit CWifiConfigurationParser(Json::Value configuration)
      : ConfigurationParserBase(std::move(configuration)) {}

  // Empty when null or not convertible.
  std::wstring GetSSID() const;
  // 0 when null, -1 when not convertible.
  std::int32_t GetEncryption() const;
  // Empty when null or not convertible.
  std::wstring GetPassword() const;

 private:
  // The member name of a Wi-Fi configuration feature; empty when the key
  // table does not know it.
  static std::string GetMemberName(std::int32_t feature);
};

}  // namespace oxremotesupport
