/*
 * Turns the Wi-Fi configurations of a document into profile dictionaries. initWithFile hands
 * BuildWifiProfile to BuildConfigurationProfiles as the step for one configuration and keeps the
 * resulting array; a null from that step marks a configuration as refused. GetEncryptionType
 * supplies the one value that needs translating on the way.
 */
#include "remotesupport/configuration/WifiPayloadContent.h"

#include "core/runtime/StringConversion.h"
#include "remotesupport/configuration/CWifiConfigurationParser.h"
#include "remotesupport/configuration/ConfigurationProfileText.h"
#include "remotesupport/configuration/ProfilePayloadBuilder.h"

namespace oxremotesupport {

namespace {
// With the prefix "P" and the SSID "Office" the profile is finished as "P.profile.Office", while
// the payload is built with "P.profile.wifi" for every network. Two configurations with the same
// SSID therefore get the same profile identifier.
oxplatform::PlistPtr BuildWifiProfile(const Json::Value& configuration) {
  const CWifiConfigurationParser parser(configuration);
  const std::string prefix = ProfileIdentifierPrefix();
  ProfilePayloadBuilder payload(L"Wifi", "com.apple.wifi.managed", prefix + ".profile.wifi");
  const std::wstring ssid = parser.GetSSID();
  if (!payload.SetRequiredText("SSID_STR", ssid, L"Wifi configuration: ssid is missing")) return nullptr;
  // Both flags are set for every network; neither is read from the configuration.
  payload.SetFlag("HIDDEN_NETWORK", true);
  payload.SetFlag("AutoJoin", true);
  payload.SetName("EncryptionType", WifiPayloadContent::GetEncryptionType(parser.GetEncryption()));
  if (!payload.SetOptionalText("Password", parser.GetPassword())) return nullptr;
  return payload.Finish(oxhelper::StringToWString(prefix) + L".profile." + ssid, ssid);
}
}  // namespace

std::unique_ptr<WifiPayloadContent> WifiPayloadContent::initWithFile(const std::wstring& document) {
  oxplatform::PlistPtr profiles = BuildConfigurationProfiles(document, L"Wifi", BuildWifiProfile);
  // This tests for a missing array, not an empty one: a document without configurations still
  // gives a builder.
  if (!profiles) return nullptr;
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<WifiPayloadContent>(new WifiPayloadContent(std::move(profiles)));
}

// A value added to the parser's enumeration yields "Any" until it gets a case here.
std::string WifiPayloadContent::GetEncryptionType(std::int32_t encryption) {
  switch (encryption) {
    case CWifiConfigurationParser::MWC_OPEN:
      return "None";
    case CWifiConfigurationParser::MWC_WEP:
      return "WEP";
    case CWifiConfigurationParser::MWC_WPA_WPA2_PSK:
      return "WPA";
    default:
      return "Any";
  }
}

}  // namespace oxremotesupport
