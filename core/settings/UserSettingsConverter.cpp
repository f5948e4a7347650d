/*
 * Turns one policy value into a list of setting entries, each with a key, a value and the caller's
 * enforce flag. Convert picks a parser by policy name; when the list comes back empty, it asks the
 * base class, which has the name table filled in the constructor. The quality, interaction and
 * access-control parsers take the JSON text out of the variant, let a reader overwrite a record
 * that starts with defaults, and emit its fields under fixed keys. Parsers and readers are static
 * and share no mutable state, so they also work without a converter object.
 */
#include "core/settings/UserSettingsConverter.h"

#include <boost/format.hpp>

#include <exception>
#include <limits>

#include "authentication/records/LenientJson.h"
#include "authentication/records/RCAccessControl.h"
#include "authentication/records/RCAccessControlFromJson.h"
#include "authentication/records/RCAccessControlSettingsBase.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/InteractionDefaultsStorage.h"
#include "participants/records/CInteractionDefaults.h"
#include "participants/records/MeetingAccessControl.h"

namespace oxshared {

using oxhelper::SettingsConversionEntries;
using oxhelper::SettingsConversionEntry;

namespace {

// Appends in call order and does not look for duplicates, so the list keeps the sequence in which
// a parser emits its settings.
void Emit(SettingsConversionEntries& out, const std::wstring& key, SettingsValue value, bool enforce) {
  out.push_back(SettingsConversionEntry{key, std::move(value), enforce});
}

// Logs the index of the variant's alternative rather than the value, which keeps the policy's
// content out of the log.
void LogWrongKind(const wchar_t* policyName, const SettingsValue& value) {
  if (oxhelper::GetLogLevel() <= 300)
    oxhelper::LogFormatted(
        boost::wformat(L"UserSettingsConverter: policy %1% has a value of the wrong kind (%2%); nothing converted") %
            policyName % value.index(),
        300);
}

// The JSON text of a structured policy, or null after logging a value of another kind.
const std::wstring* JsonText(const wchar_t* policyName, const SettingsValue& value) {
  // Only the exact wide-string alternative matches; nothing is converted. The pointer refers into
  // the caller's value and is valid only as long as that lives.
  const std::wstring* text = std::get_if<std::wstring>(&value);
  if (text == nullptr) LogWrongKind(policyName, value);
  return text;
}

// The member when the object has it with a JSON string value.
const Json::Value* StringMember(const Json::Value& object, const char* name) {
  // The type check must come first, because jsoncpp's find raises an error on a value that is
  // neither an object nor null.
  if (!object.isObject()) return nullptr;
  const Json::Value* member = object.find(name, name + std::char_traits<char>::length(name));
  return member != nullptr && member->isString() ? member : nullptr;
}

// A JSON boolean member (not a number).
bool GetBooleanMember(const char* name, const Json::Value& object, bool& out) {
  if (!object.isObject()) return false;
  const Json::Value* member = object.find(name, name + std::char_traits<char>::length(name));
  if (member == nullptr || !member->isBool()) return false;
  out = member->asBool();
  return true;
}

// Both bounds are inclusive, and out is written only on success, so the caller's default survives
// a bad number. With bounds 0 to 3, a 3 is taken, while a 4 returns false and changes nothing.
bool IntMemberIn(const char* name, const Json::Value& object, std::int32_t low, std::int32_t high,
                 std::int32_t& out) {
  std::int32_t value = 0;
  if (!UserSettingsConverter::GetIntMember(name, object, value) || value < low || value > high) return false;
  out = value;
  return true;
}

// Works with begin and end pointers instead of a zero-terminated string, so a text containing a
// zero character reaches the conversion in full length. A member that is not a string gives an
// empty text.
std::wstring FromUtf8(const Json::Value& member) {
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!member.getString(&begin, &end) || begin == nullptr) return std::wstring();
  return oxhelper::Utf82WString(std::string(begin, end), true);
}

// The setting keys for one kind of stream, which lets ParseQuality serve both quality policies.
// The two tables below are filled by position, so a reordered or inserted field must be matched in
// both, or values land under the wrong keys.
struct QualityKeys {
  const wchar_t* mode;
  const wchar_t* colors;
  const wchar_t* compression;
  const wchar_t* useVideoCodec;
  const wchar_t* useHooks;
  const wchar_t* useAeroGlass;
  const wchar_t* disableAnimations;
};

constexpr QualityKeys kRemoteQualityKeys{L"Remote_QualityMode",  L"Remote_Colors",       L"Remote_Compression",
                                         L"Remote_UseVideoCodec", L"Remote_UseHooks",     L"Remote_UseAeroGlass",
                                         L"Remote_DisableGuiAnimations"};
constexpr QualityKeys kMeetingQualityKeys{L"Pres_QualityMode",  L"Pres_Colors",   L"Pres_Compression",
                                          L"Pres_UseVideoCodec", L"Pres_UseHooks", L"Pres_UseAeroGlass",
                                          L"Pres_DisableGuiAnimations"};

// Emits all seven settings on every successful text lookup, whatever the JSON held, since the
// reader's result is not consulted. The text "{}" therefore yields the QualityRecord defaults,
// among them mode 0, depth 8 and compression 80.
SettingsConversionEntries ParseQuality(const wchar_t* policyName, const SettingsValue& value, bool enforce,
                                       const QualityKeys& keys) {
  SettingsConversionEntries out;
  const std::wstring* text = JsonText(policyName, value);
  if (text == nullptr) return out;
  QualityRecord quality;
  UserSettingsConverter::ReadQualityJson(*text, quality);
  Emit(out, keys.mode, quality.qualityMode, enforce);
  Emit(out, keys.colors, quality.colorDepth, enforce);
  Emit(out, keys.compression, quality.compression, enforce);
  Emit(out, keys.useVideoCodec, quality.useVideoCodec, enforce);
  Emit(out, keys.useHooks, quality.useHooks, enforce);
  Emit(out, keys.useAeroGlass, quality.useAeroGlass, enforce);
  Emit(out, keys.disableAnimations, quality.disableAnimations, enforce);
  return out;
}

}  // namespace

// Left is the policy name, right the setting key it stands for; the two often differ, and a
// doubled backslash is a single one in the key. Names that Convert handles itself do not belong
// here, because its fallback would then apply the raw policy value whenever the parser returns
// nothing.
UserSettingsConverter::UserSettingsConverter() {
  AddMapping("PreventRemovingAccountAssignment", L"PreventRemovingAccountAssignment");
  AddMapping("RemoteControlUseTabs", L"ClientTabs");
  AddMapping("RemoteControlRemoveWallpaper", L"Remote_RemoveWallpaper");
  AddMapping("RemoteControlShowMouseCursor", L"Remote_RemoteCursor");
  AddMapping("RemoteControlPlaySounds", L"MultiMedia\\RemoteAudioReceiveEnabled");
  AddMapping("RemoteControlAutoRecordSessions", L"AutorecordRemoteControl");
  AddMapping("RemoteControlRecordPartnerVideoAndVoip", L"ConfirmRecordingRemoteControl");
  AddMapping("RemoteControlSendKeyCombinations", L"SendWindowsKeys");
  AddMapping("MeetingAutoRecord", L"AutorecordPresentation");
  AddMapping("MeetingAutoStartScreenSharing", L"AccessControl\\AC_Pres_Autostart");
  AddMapping("MeetingPasswordForInstantMeeting", L"PresentationPassword");
  AddMapping("MeetingRecordParticipantVideoAndVoip", L"ConfirmRecordingMeeting");
  AddMapping("MeetingRemoveWallpaper", L"Pres_RemoveWallpaper");
  AddMapping("MeetingShareSound", L"MultiMedia\\RemoteAudioSendEnabled");
  AddMapping("CloseToTray", L"MinimizeToTray");
  AddMapping("AutoMinimizePanel", L"AutoHideServerControl");
  AddMapping("EnableBlackScreenOnDisabledInput", L"Remote_BlackScreen");
  AddMapping("TempSaveConnectionPasswords", L"CachePasswords");
  AddMapping("ClipboardSync", L"ClipboardSync");
  AddMapping("InactiveSessionTimeout", L"InactiveTime");
  AddMapping("QuickConnectButton", L"Buddy_QuickPresEnabled");
  AddMapping("DisableDragAndDrop", L"DisableDragAndDrop");
}

UserSettingsConverter::~UserSettingsConverter() = default;

// Structured names are compared exactly, including case. Each branch replaces the whole list, so
// the result comes either from one parser or from the base class, never from a mixture.
SettingsConversionEntries UserSettingsConverter::Convert(const std::wstring& policyName, const SettingsValue& value,
                                                         bool enforce) {
  SettingsConversionEntries out;
  try {
    if (policyName == L"RemoteControlQuality") {
      out = ParseRemoteControlQuality(value, enforce);
    } else if (policyName == L"MeetingQuality") {
      out = ParseMeetingQuality(value, enforce);
    } else if (policyName == L"MeetingParticipantInteraction") {
      out = ParseMeetingInteractionDefaults(value, enforce);
    } else if (policyName == L"ConferenceCall") {
      out = ParseConferenceCall(value, enforce);
    } else if (policyName == L"StaySignedIn") {
      // Not a user setting: nothing.
    } else if (policyName == L"AccessControlOutgoing") {
      out = ParseOutgoingRCAccessControls(value, enforce);
    } else if (policyName == L"AccessControlMeetings") {
      out = ParseMeetingAccessControls(value, enforce);
    } else if (policyName == L"RemoteControlInvitation") {
      out = ParseInvitation(value, enforce, L"CustomInvitationSubject", L"CustomInvitationText");
    } else if (policyName == L"MeetingInvitation") {
      out = ParseInvitation(value, enforce, L"CustomInvitationSubjectP", L"CustomInvitationTextP");
    } else if (policyName == L"RandomPasswordAfterSession") {
      out = ParseRandomPasswordAfterSession(value, enforce);
    }
  } catch (const std::exception& e) {
    // The readers guard every lookup; this only keeps an unforeseen library
    // error from reaching the settings object.
    oxhelper::LogException(L"UserSettingsConverter::Convert", e);
    out.clear();
  }
  // An empty list has several causes: a name without a branch, StaySignedIn, or a structured value
  // its parser rejected. All of them go on to the base class, and none of the structured names is
  // in the table filled by the constructor.
  if (out.empty()) out = SettingsConverterBase::Convert(policyName, value, enforce);
  return out;
}

// The text goes through UTF-8 because the JSON parser works on narrow strings. Callers can tell
// the null returned for unusable input from an empty object by isObject: "{}" still counts as an
// object.
Json::Value UserSettingsConverter::ParseJsonObject(const std::wstring& text) {
  Json::Value root = oxclientbase::ParseJsonLeniently(oxhelper::WString2Utf8(text, true));
  // An array, a number or a string at the top has no members.
  if (!root.isObject()) return Json::Value();
  return root;
}

bool UserSettingsConverter::GetIntMember(const std::string& name, const Json::Value& object, std::int32_t& out) {
  return oxclientbase::ReadJsonIntMember(name, object, out);
}

// Stricter than a plain conversion to bool: 0 gives false and 1 gives true, but a 2 is refused and
// leaves out as it was, as does a JSON true.
bool UserSettingsConverter::GetBinaryMember(const std::string& name, const Json::Value& object, bool& out) {
  std::int32_t value = 0;
  if (!GetIntMember(name, object, value) || (value != 0 && value != 1)) return false;
  out = value == 1;
  return true;
}

// Each member is read on its own, so one missing or out-of-range member keeps the value already in
// the record without affecting the others.
bool UserSettingsConverter::ReadQualityJson(const std::wstring& text, QualityRecord& quality) {
  const Json::Value root = ParseJsonObject(text);
  std::int32_t number = 0;
  if (IntMemberIn("Mode", root, 0, 4, number)) quality.qualityMode = number;
  if (IntMemberIn("Colors", root, 0, 3, number)) {
    // The policy gives an index, not a depth: Colors 2 becomes 16. The range 0 to 3 checked above
    // is what keeps the lookup inside the table, so both must change together.
    static constexpr std::int32_t kDepths[] = {4, 8, 16, 32};
    quality.colorDepth = kDepths[number];
  }
  if (IntMemberIn("TrueColorQuality", root, 0, 100, number)) quality.compression = number;
  GetBooleanMember("UseHooks", root, quality.useHooks);
  GetBooleanMember("UseAero", root, quality.useAeroGlass);
  GetBooleanMember("DisableGUIAnimations", root, quality.disableAnimations);
  GetBooleanMember("UseVideoCodec", root, quality.useVideoCodec);
  return root.isObject();
}

bool UserSettingsConverter::ReadInteractionDefaultsJson(const std::wstring& text,
                                                        oxclientbase::CInteractionDefaults& defaults) {
  const Json::Value root = ParseJsonObject(text);
  // Without AccessType the record stays untouched and the caller emits nothing. A member that is
  // present but not an integer passes this test and still returns true, with the record as the
  // caller built it.
  if (!root.isObject() || !root.isMember("AccessType")) return false;
  std::int32_t type = 0;
  if (GetIntMember("AccessType", root, type)) {
    // Only 0 and 2 are kept as they are; every other integer, such as 1, 7 or -1, becomes 1.
    defaults = oxclientbase::CInteractionDefaults(type == 0 ? 0 : type == 2 ? 2 : 1);
  }
  // The single permissions count only in custom mode; in the other modes such members in the text
  // are ignored. Chat accepts 0 to 2, the other members read here only 0 or 1.
  if (defaults.GetMode() == oxclientbase::CInteractionDefaults::kCustomMode) {
    std::int32_t v = 0;
    if (IntMemberIn("Audio", root, 0, 1, v)) defaults.SetAudio(v);
    if (IntMemberIn("Video", root, 0, 1, v)) defaults.SetVideo(v);
    if (IntMemberIn("Chat", root, 0, 2, v)) defaults.SetChat(v);
    if (IntMemberIn("Pointing", root, 0, 1, v)) defaults.SetPointing(v);
    if (IntMemberIn("Drawing", root, 0, 1, v)) defaults.SetDrawing(v);
    if (IntMemberIn("SeeOtherParticipants", root, 0, 1, v)) defaults.SetSeeOtherParticipants(v);
    // "FileTransfer" (0 to 2) is accepted; the share-files entry has no setter
    // and keeps its default.
  }
  return true;
}

bool UserSettingsConverter::ReadMeetingAccessControlJson(const std::wstring& text,
                                                         oxclientbase::MeetingAccessControl& access) {
  const Json::Value root = ParseJsonObject(text);
  if (!root.isObject() || !root.isMember("AccessType")) return false;
  std::int32_t type = 0;
  if (GetIntMember("AccessType", root, type)) {
    // Types 0 and 1 build a fresh object, and so does any unknown number, which ends as 3. Type 2
    // only changes the level on the caller's object, and the flags read below then adjust its
    // entries.
    if (type == 0 || type == 1)
      access = oxclientbase::MeetingAccessControl(static_cast<std::uint8_t>(type));
    else if (type == 2)
      access.SetLevel(oxclientbase::MeetingAccessControl::kCustomLevel);
    else
      access = oxclientbase::MeetingAccessControl(3);
  }
  if (access.GetLevel() == oxclientbase::MeetingAccessControl::kCustomLevel) {
    // The position in this list is the entry index passed to Set. ParseMeetingAccessControls lists
    // its setting keys in the same order, so a change here has to be made there too.
    static constexpr const char* kEntryNames[] = {"HostMeeting",   "JoinMeeting",           "ControlRemoteComputers",
                                                  "ControlThisComputer", "RecordMeeting", "ShareFilesWithFilebox",
                                                  "ReceiveFilesFromFilebox"};
    for (std::uint8_t index = 0; index < 7; ++index) {
      bool restricted = false;
      // A flag that is missing or not 0 or 1 skips the Set call, leaving that entry as it stands.
      if (GetBinaryMember(kEntryNames[index], root, restricted)) access.Set(index, restricted ? 1 : 0);
    }
  }
  return true;
}

SettingsConversionEntries UserSettingsConverter::ParseRemoteControlQuality(const SettingsValue& value, bool enforce) {
  return ParseQuality(L"RemoteControlQuality", value, enforce, kRemoteQualityKeys);
}

SettingsConversionEntries UserSettingsConverter::ParseMeetingQuality(const SettingsValue& value, bool enforce) {
  return ParseQuality(L"MeetingQuality", value, enforce, kMeetingQualityKeys);
}

SettingsConversionEntries UserSettingsConverter::ParseMeetingInteractionDefaults(const SettingsValue& value,
                                                                                 bool enforce) {
  SettingsConversionEntries out;
  const std::wstring* text = JsonText(L"MeetingParticipantInteraction", value);
  if (text == nullptr) return out;
  // This starting record is what gets stored when AccessType is present but not an integer.
  oxclientbase::CInteractionDefaults defaults(0);
  if (!ReadInteractionDefaultsJson(*text, defaults)) return out;
  const InteractionDefaultsStorage storage(defaults);
  storage.StoreType(out, enforce);
  // The type is written in every case, the single values only in custom mode, so for the other
  // modes no entries for them are produced here.
  if (defaults.GetMode() == oxclientbase::CInteractionDefaults::kCustomMode) {
    InteractionDefaultsStorage::StoreValues(defaults, out, enforce);
  }
  return out;
}

SettingsConversionEntries UserSettingsConverter::ParseConferenceCall(const SettingsValue& value, bool enforce) {
  SettingsConversionEntries out;
  const std::wstring* text = JsonText(L"ConferenceCall", value);
  if (text == nullptr) return out;
  const Json::Value root = ParseJsonObject(*text);
  const Json::Value* type = StringMember(root, "type");
  // A missing type, or one that is not a string, ends the conversion before anything is emitted,
  // so neither conference setting is touched.
  if (type == nullptr) return out;
  const std::string typeText = type->asString();
  std::int32_t selection = -1;
  std::wstring customText;
  if (typeText == "None") {
    selection = 0;
  } else if (typeText == "Oxbrindle") {
    selection = 1;
  } else if (typeText == "Custom") {
    selection = 2;
    if (const Json::Value* data = StringMember(root, "custom_data")) customText = FromUtf8(*data);
  } else {
    // The comparison is case-sensitive, and an unknown type gives no entries; the initial -1
    // therefore never reaches a setting.
    return out;
  }
  Emit(out, L"ConferenceSelection", selection, enforce);
  // Written for every accepted type. For the two types without custom data the text is empty, so a
  // custom text set earlier is replaced instead of lingering beside the new selection.
  Emit(out, L"CustomConferenceText", customText, enforce);
  return out;
}

SettingsConversionEntries UserSettingsConverter::ParseOutgoingRCAccessControls(const SettingsValue& value,
                                                                               bool enforce) {
  SettingsConversionEntries out;
  const std::wstring* text = JsonText(L"AccessControlOutgoing", value);
  if (text == nullptr) return out;
  using oxclientbase::RCAccessControl;
  RCAccessControl profile(RCAccessControl::FullAccess);
  const bool success = oxclientbase::ParseRCAccessControlJson(*text, profile);
  // The storing helpers supply only key and value; this adds the enforce flag and appends to the
  // list. It captures by reference and must not be used after this method returns.
  auto write = [&](const std::wstring& key, const SettingsValue& v) { Emit(out, key, v, enforce); };
  if (success) {
    RCAccessControlSettingsBase::StoreAccessControlType(RCAccessControlSettingsBase::Client,
                                                        profile.GetAccessControlType(), write);
    // The individual rights are stored only for the custom type; for the others the type alone is
    // written.
    if (profile.GetAccessControlType() == RCAccessControl::Custom)
      RCAccessControlSettingsBase::StoreCustomAccessControl(RCAccessControlSettingsBase::Client, profile, write);
  }
  // Outgoing connections are switched off only when file transfer, viewing the desktop and VPN are
  // all denied. If just one of them has another value, the setting is true.
  const bool allDenied = profile.GetFileTransfer() == RCAccessControl::Denied &&
                         profile.GetAllowPartnerViewDesktop() == RCAccessControl::Denied &&
                         profile.GetAllowVPN() == RCAccessControl::Denied;
  Emit(out, L"AccessControl\\AC_AllowOutgoingConnections", !allDenied, enforce);
  return out;
}

SettingsConversionEntries UserSettingsConverter::ParseMeetingAccessControls(const SettingsValue& value,
                                                                            bool enforce) {
  SettingsConversionEntries out;
  const std::wstring* text = JsonText(L"AccessControlMeetings", value);
  if (text == nullptr) return out;
  oxclientbase::MeetingAccessControl access(0);
  if (!ReadMeetingAccessControlJson(*text, access)) return out;
  // Indexed like the entries of MeetingAccessControl, in the order of the JSON names in
  // ReadMeetingAccessControlJson.
  static constexpr const wchar_t* kEntryKeys[] = {
      L"AccessControl\\Meeting_AC_Custom_HostAMeetingAccess",
      L"AccessControl\\Meeting_AC_Custom_JoinAMeetingAccess",
      L"AccessControl\\Meeting_AC_Custom_ControlRemoteComputersAccess",
      L"AccessControl\\Meeting_AC_Custom_ControlThisComputersAccess",
      L"AccessControl\\Meeting_AC_Custom_RecordMeetingAccess",
      L"AccessControl\\Meeting_AC_Custom_ShareMyFilesAccess",
      L"AccessControl\\Meeting_AC_Custom_ShareFilesWithMeAccess"};
  Emit(out, L"AccessControl\\Meeting_AC_AccessControlType", static_cast<std::int32_t>(access.GetLevel()), enforce);
  // Unlike the interaction defaults, all seven entries are written at every level, not just the
  // custom one.
  for (std::uint8_t index = 0; index < 7; ++index)
    Emit(out, kEntryKeys[index], static_cast<std::int32_t>(access.Get(index)), enforce);
  return out;
}

SettingsConversionEntries UserSettingsConverter::ParseInvitation(const SettingsValue& value, bool enforce,
                                                                 const std::wstring& subjectKey,
                                                                 const std::wstring& textKey) {
  SettingsConversionEntries out;
  // The caller passes setting keys, not the policy name, so the name for the log is derived from
  // the subject key. Any key other than the meeting one is logged as RemoteControlInvitation.
  const std::wstring* text = JsonText(subjectKey == L"CustomInvitationSubjectP" ? L"MeetingInvitation"
                                                                                : L"RemoteControlInvitation",
                                      value);
  if (text == nullptr) return out;
  const Json::Value root = ParseJsonObject(*text);
  // Subject and message are independent: a missing one gives no entry and leaves its setting
  // alone, while one present as "" is emitted as an empty text.
  if (const Json::Value* subject = StringMember(root, "Subject")) Emit(out, subjectKey, FromUtf8(*subject), enforce);
  if (const Json::Value* message = StringMember(root, "Message")) Emit(out, textKey, FromUtf8(*message), enforce);
  return out;
}

SettingsConversionEntries UserSettingsConverter::ParseRandomPasswordAfterSession(const SettingsValue& value,
                                                                                 bool enforce) {
  SettingsConversionEntries out;
  const std::int32_t* choice = std::get_if<std::int32_t>(&value);
  if (choice == nullptr) {
    LogWrongKind(L"RandomPasswordAfterSession", value);
    return out;
  }
  // One choice spread over three settings; the columns follow the order in which they are emitted
  // below.
  struct Row {
    bool dontShow;
    bool change;
    bool deactivated;
  };
  // The choice is the row index. Choice 1 gives true, true, false: no message, and the password
  // changes. Choice 2 is the only row with dontShow false, choice 3 the only one that deactivates
  // the password.
  static constexpr Row kRows[] = {{true, false, false}, {true, true, false}, {false, false, false}, {true, false, true}};
  // Guards the table lookup; a number outside 0 to 3 gives no entries and, unlike a value of the
  // wrong kind, is not logged.
  if (*choice < 0 || *choice > 3) return out;
  const Row& row = kRows[*choice];
  Emit(out, L"MsgBoxDontShow\\PasswordOnSessionEnd", row.dontShow, enforce);
  Emit(out, L"ChangeDynamicPassword", row.change, enforce);
  Emit(out, L"DeactivatedDynamicPassword", row.deactivated, enforce);
  return out;
}

}  // namespace oxshared
