// Policy values converted into user settings. The input is one policy value:
// byte 0 picks the policy name from the structured and mapped names the user
// settings know, bit 7 of byte 0 the enforce flag, byte 1 the value's kind
// (even: the rest as UTF-8 JSON text; odd: the first four bytes as an int),
// the rest the value. Nothing may throw, crash or read out of bounds, and every
// record must carry the flag that came in and a value of a settings kind.
#include "core/runtime/SettingsValue.h"
#include "core/settings/UserSettingsConverter.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/PolicyFuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace oxfuzz::user_settings_converter_fuzz {

namespace {

const wchar_t* const kNames[] = {
    L"RemoteControlQuality",  L"MeetingQuality",          L"MeetingParticipantInteraction",
    L"ConferenceCall",        L"StaySignedIn",            L"AccessControlOutgoing",
    L"AccessControlMeetings", L"RemoteControlInvitation", L"MeetingInvitation",
    L"RandomPasswordAfterSession", L"ClipboardSync",      L"DisableDragAndDrop",
    L"NotAPolicy"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = oxfuzz::QuietLogging(1000);
  (void)quiet;
  const std::optional<oxfuzz::PolicyValue> policy = oxfuzz::ReadPolicyValue(data, size, kNames);
  if (!policy) return 0;
  const bool enforce = policy->enforce;
  static oxshared::UserSettingsConverter converter;
  const auto entries = converter.Convert(policy->name, policy->value, enforce);
  for (const auto& entry : entries) {
    Check(entry.enforce == enforce);
    Check(!entry.propertyName.empty());
    const auto kind = entry.value.index();
    Check(kind == SettingsValueIndex::Int || kind == SettingsValueIndex::String || kind == SettingsValueIndex::Bool);
  }
  return 0;
}

}  // namespace oxfuzz::user_settings_converter_fuzz
