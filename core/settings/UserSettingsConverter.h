#pragma once
// Converts policy values pushed by central management into the user settings
// they stand for. Most policy names map to one user setting through the name
// table of the base class; ten names carry structured content (JSON text, or an
// integer choice) that expands into several user settings.
//
// Policy values come from outside: every reader here accepts any text. A text
// that is not JSON, or whose top level is not an object, reads like a text
// without members; the JSON library's exceptions never leave Convert. A value
// of the wrong kind for a structured name (a number where JSON text is
// expected, say) is logged and converts to nothing.

#include <json/value.h>

#include <cstdint>
#include <string>

#include "core/settings/SettingsConverterBase.h"

namespace oxclientbase {
class CInteractionDefaults;
class MeetingAccessControl;
}  // namespace oxclientbase

namespace oxshared {

// The quality of a remote-control or meeting screen stream as a policy gives it.
struct QualityRecord {
  std::int32_t qualityMode = 0;
  std::int32_t colorDepth = 8;
  std::int32_t compression = 80;
  bool useHooks = true;
  bool useAeroGlass = false;
  bool disableAnimations = false;
  bool useVideoCodec = true;
};

class UserSettingsConverter : public oxhelper::SettingsConverterBase {
 public:
  // Fills the name table.
  UserSettingsConverter();
  ~UserSettingsConverter() override;

  // The structured names first, then the name table. Never throws.
  oxhelper::SettingsConversionEntries Convert(const std::wstring& policyName, const SettingsValue& value,
                                              bool enforce) override;

  // The conversions of the structured names. Each expects the value kind its
  // name needs (JSON text as a wide string; an int for
  // RandomPasswordAfterSession); another kind is logged and gives nothing.
  static oxhelper::SettingsConversionEntries ParseRemoteControlQuality(const SettingsValue& value, bool enforce);
  static oxhelper::SettingsConversionEntries ParseMeetingQuality(const SettingsValue& value, bool enforce);
  static oxhelper::SettingsConversionEntries ParseMeetingInteractionDefaults(const SettingsValue& value, bool enforce);
  static oxhelper::SettingsConversionEntries ParseConferenceCall(const SettingsValue& value, bool enforce);
  static oxhelper::SettingsConversionEntries ParseOutgoingRCAccessControls(const SettingsValue& value, bool enforce);
  static oxhelper::SettingsConversionEntries ParseMeetingAccessControls(const SettingsValue& value, bool enforce);
  static oxhelper::SettingsConversionEntries ParseInvitation(const SettingsValue& value, bool enforce,
                                                             const std::wstring& subjectKey,
                                                             const std::wstring& textKey);
  static oxhelper::SettingsConversionEntries ParseRandomPasswordAfterSession(const SettingsValue& value,
                                                                              bool enforce);

  // JSON readers: each fills the record from the text and returns whether the
  // text held the type member ("AccessType"); the quality reader has no type
  // member and returns whether the text was an object.
  static bool ReadQualityJson(const std::wstring& text, QualityRecord& quality);
  static bool ReadInteractionDefaultsJson(const std::wstring& text, oxclientbase::CInteractionDefaults& defaults);
  static bool ReadMeetingAccessControlJson(const std::wstring& text, oxclientbase::MeetingAccessControl& access);

  // Member readers: true with `out` set when the object has the member as a
  // JSON integer in the signed 32-bit range (GetIntMember), or as the JSON
  // integer 0 or 1 (GetBinaryMember); false with `out` unchanged otherwise.
  static bool GetIntMember(const std::string& name, const Json::Value& object, std::int32_t& out);
  static bool GetBinaryMember(const std::string& name, const Json::Value& object, bool& out);

  // The text parsed leniently: comments allowed, whatever was read before an
  // error kept; a null value when the top level is not an object or the
  // library throws.
  static Json::Value ParseJsonObject(const std::wstring& text);
};

}  // namespace oxshared
