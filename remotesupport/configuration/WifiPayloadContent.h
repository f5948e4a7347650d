#pragma once
// The Wi-Fi payload builder: turns a configuration document into one
// partly filled profile per Wi-Fi configuration (a top-level dictionary that
// MobileConfigCreator completes), with a "com.apple.wifi.managed" payload:
// HIDDEN_NETWORK and AutoJoin true, SSID_STR (required), EncryptionType and,
// when given, Password. Top level: PayloadIdentifier prefix + ".profile." +
// the SSID, PayloadDisplayName the SSID.

#include <plist/plist.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Preferences.h"

namespace oxremotesupport {

class WifiPayloadContent {
 public:
  // The profiles of the document (the text itself, not a file); null when a
  // configuration is refused ("Wifi configuration: ssid is missing", a text a
  // profile cannot carry, an element that is no object). A document
  // without configurations, or not readable, gives a builder with no
  // profile.
  static std::unique_ptr<WifiPayloadContent> initWithFile(const std::wstring& document);

  // The top-level dictionaries in document order: an array node that the
  // builder keeps.
  plist_t GetWifiConfig() const { return payloadContentArray_.get(); }

  // The profile's EncryptionType of an encryption value: 21 "None", 22 "WEP",
  // 23 "WPA", any other "Any".
  static std::string GetEncryptionType(std::int32_t encryption);

 private:
  explicit WifiPayloadContent(oxplatform::PlistPtr profiles) : payloadContentArray_(std::move(profiles)) {}

  const oxplatform::PlistPtr payloadContentArray_;
};

}  // namespace oxremotesupport
