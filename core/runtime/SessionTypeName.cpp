#include "core/runtime/SessionTypeName.h"

namespace oxhelper {

std::wstring SessionTypeName(std::int32_t connectionType, std::int32_t) {
  switch (connectionType) {
    case 1:
    case 10:
      return L"RemoteControl";
    case 5:
      return L"Filetransfer";
    case 6:
      return L"VPN";
    case 7:
      return std::wstring();
    case 9:
      return L"Meeting";
    default:
      return L"Unknown";
  }
}

}  // namespace oxhelper
