// Policy values converted into user settings. The input is one policy value:
// byte 0 picks the policy name from the structured and mapped names the user
// settings know, bit 7 of byte 0 the enforce flag, byte 1 the value's kind
// (even: the rest as UTF-8 JSON text; odd: the first four bytes as an int),
// the rest the value. Nothing may throw, crash or read out of bounds, and every
// record must carry the flag that came in and a value of a settings kind.
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/UserSettingsConverter.h"
#include "fuzz/FuzzSupport.h"

#include <cstdlib>
#include <cstring>
#include <string>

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
  if (size < 2) return 0;
  static oxshared::UserSettingsConverter converter;
  const std::wstring name = kNames[(data[0] & 0x7f) % (sizeof kNames / sizeof kNames[0])];
  const bool enforce = (data[0] & 0x80) != 0;
  SettingsValue value;
  if ((data[1] & 1) == 0) {
    value = oxhelper::Utf82WString(std::string(reinterpret_cast<const char*>(data + 2), size - 2), true);
  } else {
    std::int32_t number = 0;
    std::memcpy(&number, data + 2, std::min<size_t>(size - 2, sizeof number));
    value = number;
  }
  const auto entries = converter.Convert(name, value, enforce);
  for (const auto& entry : entries) {
    Check(entry.enforce == enforce);
    Check(!entry.propertyName.empty());
    const auto kind = entry.value.index();
    Check(kind == SettingsValueIndex::Int || kind == SettingsValueIndex::String || kind == SettingsValueIndex::Bool);
  }
  return 0;
}

}  // namespace oxfuzz::user_settings_converter_fuzz
