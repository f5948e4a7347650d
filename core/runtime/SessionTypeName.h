#pragma once
// The names of the connection types, as the connection log writes them.

#include <cstdint>
#include <string>

namespace oxhelper {

// 1 and 10 "RemoteControl", 5 "Filetransfer", 6 "VPN", 7 an empty name,
// 9 "Meeting", any other "Unknown". The flag asks for these names (1); no
// other set of names exists here, so every flag gives them.
std::wstring SessionTypeName(std::int32_t connectionType, std::int32_t flag);

}  // namespace oxhelper
