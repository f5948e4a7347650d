#pragma once
// The client policy converter: second in every client settings object's chain,
// after the default converter. It knows nineteen policy names: eleven plain
// renames of one client key (the base's name map) and eight whose values it
// parses into one or more client keys:
//   "PasswordStrength", "WindowsLogon", "CheckForNewVersion",
//   "AutoInstallNewVersions", "IncomingLanConnections"   codes (int)
//   "BlackWhitelist", "WakeOnLan"                          JSON documents (text)
//   "AccessControlIncoming"                                access-control profile (JSON text)
// Every entry carries the enforce flag that came in.
//
// Nothing thrown leaves Convert: a value of the wrong alternative for a parsed
// name, malformed JSON, or a number that does not fit is logged at level 300
// and converts nothing. The converter holds no mutable state after
// construction; Convert may run on any thread.

#include <string>

#include "core/runtime/SettingsValue.h"
#include "core/settings/SettingsConverterBase.h"

namespace oxclientbase {

class ClientSettingsConverter : public oxhelper::SettingsConverterBase {
 public:
  ClientSettingsConverter();
  ~ClientSettingsConverter() override;

  // The parsed names first (a parser that yields nothing gives an empty
  // result), else the base's name map.
  oxhelper::SettingsConversionEntries Convert(const std::wstring& policyName, const SettingsValue& value,
                                              bool enforce) override;

  // "AccessControlIncoming": the server-side type, for a custom profile its
  // eleven items, and Security_AcceptIncoming (false exactly when file
  // transfer, partner-views-desktop and VPN are all denied). Empty when the
  // text holds no "AccessType". Throws std::bad_variant_access for a value
  // that is not a text (Convert catches it).
  static oxhelper::SettingsConversionEntries ParseIncomingRCAccessControls(const SettingsValue& value, bool enforce);

 private:
  static oxhelper::SettingsConversionEntries ParsePasswordStrength(const SettingsValue& value, bool enforce);
  static oxhelper::SettingsConversionEntries ParseWindowsLogon(const SettingsValue& value, bool enforce);
  static oxhelper::SettingsConversionEntries ParseBlackWhitelist(const SettingsValue& value, bool enforce);
  static oxhelper::SettingsConversionEntries ParseCheckForNewVersion(const SettingsValue& value, bool enforce);
  static oxhelper::SettingsConversionEntries ParseAutoInstallNewVersions(const SettingsValue& value, bool enforce);
  static oxhelper::SettingsConversionEntries ParseWakeOnLan(const SettingsValue& value, bool enforce);
  static oxhelper::SettingsConversionEntries ParseIncomingLanConnections(const SettingsValue& value, bool enforce);
};

}  // namespace oxclientbase
