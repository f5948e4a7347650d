/*
 * Maps the Wi-Fi feature numbers to JSON member names and reads each field through the base's
 * ReadText or ReadInteger.
 */
#include "remotesupport/configuration/CWifiConfigurationParser.h"

#include "remotesupport/ProvidedFeatureHelper.h"

namespace oxremotesupport {

namespace {
constexpr std::int32_t kWifiSsid = 1;
constexpr std::int32_t kWifiEncryptionType = 2;
constexpr std::int32_t kWifiPassword = 3;
}  // namespace

std::string CWifiConfigurationParser::GetMemberName(std::int32_t feature) {
  std::string name;
  WifiConfigurationProvidedFeatureHelper::GetStringUtf8(feature, name);
  return name;
}

std::wstring CWifiConfigurationParser::GetSSID() const {
  return ReadText(GetMemberName(kWifiSsid), false, L"CWifiConfigurationParser::GetSSID failed: %1%");
}

std::int32_t CWifiConfigurationParser::GetEncryption() const {
  // Neither fallback collides with a real encryption value (20 to 23): 0 tells a caller that the
  // member was null, -1 that its value could not be converted.
  return ReadInteger(GetMemberName(kWifiEncryptionType), 0, -1, L"CWifiConfigurationParser::GetEncryption failed: %1%");
}

std::wstring CWifiConfigurationParser::GetPassword() const {
  return ReadText(GetMemberName(kWifiPassword), false, L"CWifiConfigurationParser::GetPassword failed: %1%");
}

}  // namespace oxremotesupport
