/*
 * Turns stream type numbers into names for log lines through a table, and picks the screen feature
 * mask by edition.
 */
#include "core/commands/StreamType.h"

#include "core/runtime/Edition.h"

namespace oxhelper {
namespace {
// The number is the index, so the order must follow the StreamType values: 10 gives "ScreenVideo".
// A name left out at the end would leave a null pointer that passes the range check below.
const wchar_t* const kStreamTypeNames[kStreamTypeCount] = {
    L"Unknown",       L"Misc",          L"Screen",           L"Audio",         L"Video",
    L"Chat",          L"File",          L"VPN",              L"FileBox",       L"DragDrop",
    L"ScreenVideo",   L"RemoteAudio",   L"RemoteAudioControl", L"Print",       L"RemoteSupport",
    L"RS_Misc",       L"RS_Monitoring", L"RS_Apps",          L"RS_Processes",  L"RS_Configuration",
    L"RS_Logs",       L"RS_Screenshot", L"RS_Chat",          L"RS_Legacy",     L"Clipboard",
    L"VoIP_Control",  L"VoIP_Data",
};
}  // namespace

std::wstring StreamTypeToString(std::uint32_t type, bool withPrefix) {
  std::wstring text = withPrefix ? L"StreamType_" : L"";
  text += type < kStreamTypeCount ? kStreamTypeNames[type] : L"?";
  return text;
}

std::uint64_t GetDefaultScreenStreamMask() { return IsEditionIn2_3_21_25_27() ? 1u : 127u; }

}  // namespace oxhelper
