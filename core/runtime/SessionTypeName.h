#pragma once
// The names of the session (connection) types, for texts and logs.

#include <cstdint>
#include <string>

namespace oxhelper {

// Without the flag: 1 and 10 "RemoteSupport", 7 "SessionPlayer"; with it
// (the connection log's names): 1 and 10 "RemoteControl", 7 the empty text.
// Either way 5 "Filetransfer", 6 "VPN", 9 "Meeting", any other "Unknown".
std::wstring SessionTypeName(std::int32_t sessionType, bool flag);

}  // namespace oxhelper
