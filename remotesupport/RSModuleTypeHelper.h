#pragma once
// The module types of a remote-support session (which service a module
// serves to the partner) and their names for log lines.

#include <cstdint>
#include <map>
#include <string>

namespace oxremotesupport {

enum RSModuleType : std::int32_t {
  RSModuleType_Undefined = 0,
  RSModuleType_Screen = 1,
  RSModuleType_Filetransfer = 2,
  RSModuleType_Chat = 3,
  RSModuleType_Clipboard = 4,
  RSModuleType_Monitoring = 5,
  RSModuleType_WifiConfiguration = 6,
  RSModuleType_MailConfiguration = 7,
  RSModuleType_ExchangeConfiguration = 8,
  RSModuleType_Apps = 9,
  RSModuleType_Processes = 10,
  RSModuleType_SystemLog = 11,
  RSModuleType_Screenshot = 12,
  RSModuleType_Nudge = 13,
  RSModuleType_PushURL = 14,
  RSModuleType_MobileConfiguration = 15,
  RSModuleType_SendFile = 16,
};

class RSModuleTypeHelper {
 public:
  // Copies the type's name into `name` and returns true; an unknown type is
  // logged at level 200, clears `name` and returns false.
  static bool GetString(std::int32_t moduleType, std::wstring& name);
  // The name, or the type as a decimal number when it has none.
  static std::wstring GetNameOrNumber(std::int32_t moduleType);
  // The table of names, filled once.
  static const std::map<std::int32_t, std::wstring>& GetNames();
};

}  // namespace oxremotesupport
