/*
 * Turns a run state into its enumerator name through one lookup table and falls back to the
 * decimal number. The lookup takes exact values only, so a mask of two states, such as 12 for
 * pending and started, is logged as unknown and comes out as "12".
 */
#include "remotesupport/ModuleRunStateTypeHelper.h"

#include "core/runtime/Logging.h"

#include <boost/format.hpp>

namespace oxremotesupport {

const std::map<std::uint32_t, std::wstring>& ModuleRunStateTypeHelper::GetNames() {
  static const std::map<std::uint32_t, std::wstring> names = {
      {RunState_Undefined, L"RunState_Undefined"}, {RunState_Initialized, L"RunState_Initialized"},
      {RunState_Pending, L"RunState_Pending"},     {RunState_Started, L"RunState_Started"},
      {RunState_Stopped, L"RunState_Stopped"},     {RunState_Error, L"RunState_Error"},
      {RunState_Disabled, L"RunState_Disabled"},
  };
  return names;
}

bool ModuleRunStateTypeHelper::GetString(std::uint32_t runState, std::wstring& name) {
  const auto& names = GetNames();
  const auto it = names.find(runState);
  if (it != names.end()) {
    name = it->second;
    return true;
  }
  oxhelper::LogFormatted(
      boost::wformat(L"ModuleRunStateTypeHelper::GetString: ModuleRunState %1% not known.") % runState, 200);
  // Cleared so that a caller who reuses its string cannot mistake an earlier state's name for this
  // one.
  name.clear();
  return false;
}

std::wstring ModuleRunStateTypeHelper::GetNameOrNumber(std::uint32_t runState) {
  std::wstring name;
  if (GetString(runState, name)) return name;
  return std::to_wstring(runState);
}

}  // namespace oxremotesupport
