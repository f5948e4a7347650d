/*
 * Maps module type numbers to names for log lines, with the decimal number as a substitute where
 * no name exists. Both look-ups rest on the one table that GetNames fills at its first call.
 */
#include "remotesupport/RSModuleTypeHelper.h"

#include "core/runtime/Logging.h"

#include <boost/format.hpp>

namespace oxremotesupport {

const std::map<std::int32_t, std::wstring>& RSModuleTypeHelper::GetNames() {
  // RSModuleType_Undefined (0) has no entry, so it is handled like any unknown number. A new enum
  // value needs a line here too, or it shows up in logs as a number.
  static const std::map<std::int32_t, std::wstring> names = {
      {RSModuleType_Screen, L"RSModuleType_Screen"},
      {RSModuleType_Filetransfer, L"RSModuleType_Filetransfer"},
      {RSModuleType_Chat, L"RSModuleType_Chat"},
      {RSModuleType_Clipboard, L"RSModuleType_Clipboard"},
      {RSModuleType_Monitoring, L"RSModuleType_Monitoring"},
      {RSModuleType_WifiConfiguration, L"RSModuleType_WifiConfiguration"},
      {RSModuleType_MailConfiguration, L"RSModuleType_MailConfiguration"},
      {RSModuleType_ExchangeConfiguration, L"RSModuleType_ExchangeConfiguration"},
      {RSModuleType_Apps, L"RSModuleType_Apps"},
      {RSModuleType_Processes, L"RSModuleType_Processes"},
      {RSModuleType_SystemLog, L"RSModuleType_SystemLog"},
      {RSModuleType_Screenshot, L"RSModuleType_Screenshot"},
      {RSModuleType_Nudge, L"RSModuleType_Nudge"},
      {RSModuleType_PushURL, L"RSModuleType_PushURL"},
      {RSModuleType_MobileConfiguration, L"RSModuleType_MobileConfiguration"},
      {RSModuleType_SendFile, L"RSModuleType_SendFile"},
  };
  return names;
}

bool RSModuleTypeHelper::GetString(std::int32_t moduleType, std::wstring& name) {
  const auto& names = GetNames();
  const auto it = names.find(moduleType);
  if (it != names.end()) {
    name = it->second;
    return true;
  }
  oxhelper::LogFormatted(boost::wformat(L"RSModuleTypeHelper::GetString: RSModuleType %1% not known.") % moduleType,
                         200);
  // Clearing keeps a caller that ignores the result from using a name left over from an earlier
  // call.
  name.clear();
  return false;
}

// For example, 13 gives "RSModuleType_Nudge", while 99 gives "99" after GetString has logged its
// own line about the unknown type.
std::wstring RSModuleTypeHelper::GetNameOrNumber(std::int32_t moduleType) {
  std::wstring name;
  if (GetString(moduleType, name)) return name;
  return std::to_wstring(moduleType);
}

}  // namespace oxremotesupport
