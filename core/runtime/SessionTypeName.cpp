/*
 * Translates a session type number into a fixed name through one switch; the flag makes a
 * difference just for 1, 10 and 7.
 */
#include "core/runtime/SessionTypeName.h"

namespace oxhelper {

std::wstring SessionTypeName(std::int32_t sessionType, bool flag) {
  switch (sessionType) {
    case 1:
    case 10:
      return flag ? L"RemoteControl" : L"RemoteSupport";
    case 5:
      return L"Filetransfer";
    case 6:
      return L"VPN";
    case 7:
      return flag ? std::wstring() : L"SessionPlayer";
    case 9:
      return L"Meeting";
    default:
      return L"Unknown";
  }
}

}  // namespace oxhelper
