#pragma once
// One configuration's profile under construction, and the frame the three
// payload builders share (WifiPayloadContent, EmailPayloadContent,
// ExchangePayloadContent).
//
// The payload dictionary starts with PayloadUUID (a new UUID), PayloadVersion
// 1, PayloadType and PayloadIdentifier; the builder adds the kind's fields.
// A required field that is missing, or any text a profile cannot carry
// (ProfileCanCarry), refuses the configuration with an Error (300) line:
// "%1% configuration: %2% holds a character a profile cannot carry", %1% the
// kind's word ("Wifi", "Email", "Exchange") and %2% the profile key.
// Finish wraps the payload into the top-level dictionary: PayloadContent (an
// array of the one payload), PayloadIdentifier and PayloadDisplayName.

#include <json/value.h>
#include <plist/plist.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Preferences.h"

namespace oxremotesupport {

class ProfilePayloadBuilder {
 public:
  ProfilePayloadBuilder(const wchar_t* kind, const char* payloadType, const std::string& payloadIdentifier);

  // Sets a required text: false, with `missingText` logged, when it is empty;
  // false when a profile cannot carry it.
  bool SetRequiredText(const char* key, const std::wstring& value, const wchar_t* missingText);
  // Sets a text that is given when it is not empty; false when a profile
  // cannot carry it.
  bool SetOptionalText(const char* key, const std::wstring& value);
  // Sets a fixed text of the product (ASCII).
  void SetName(const char* key, const std::string& value);
  void SetFlag(const char* key, bool value);
  void SetInteger(const char* key, std::uint64_t value);

  // The top-level dictionary around the payload. The identifier and the
  // display name are made from texts already set, which a profile carries.
  oxplatform::PlistPtr Finish(const std::wstring& identifier, const std::wstring& displayName);

  // Logs a refusal of the kind: "%1% configuration: " and `what`.
  static void LogRefusal(const wchar_t* kind, const std::wstring& what);

 private:
  const wchar_t* const kind_;
  oxplatform::PlistPtr payload_;
};

// Builds one configuration's top-level dictionary; null when it is refused
// (the builder has logged why).
using BuildConfigurationProfile = std::function<oxplatform::PlistPtr(const Json::Value& configuration)>;

// The frame of the payload builders: reads the document (ConfigurationDocument)
// and builds each configuration in order. Answers the array of top-level
// dictionaries (empty when the document holds no configuration), or null when
// a configuration is refused: then no profile is built for any of them. An
// element that is neither an object nor null is refused with "%1%
// configuration: not an object"; a null one goes to `build` like an object
// without members.
oxplatform::PlistPtr BuildConfigurationProfiles(const std::wstring& document, const wchar_t* kind,
                                                const BuildConfigurationProfile& build);

}  // namespace oxremotesupport
