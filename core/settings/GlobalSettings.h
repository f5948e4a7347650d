#pragma once
// The global properties: the common set that every settings object adds before
// any subclass adds its own (client ID, gateway override, logging, versions,
// command-channel port, machine-identifier and proxy records, network switches).

#include <cstdint>
#include <string>
#include <vector>

#include "core/runtime/SettingsValue.h"
#include "core/settings/GlobalSettingsKeys.h"

namespace oxhelper {

struct GlobalSettingDefinition {
  std::wstring name;
  SettingsValue defaultValue;
  std::uint32_t flagWord;
  std::uint32_t typeCode;
};

// The global properties in the order in which a settings object adds them.
// Two defaults are taken when the list is made: "Log_Directory" is the logger's
// current directory, "MaxLogFileSize" 1 (5 on a terminal-server host).
std::vector<GlobalSettingDefinition> GetGlobalSettingDefinitions();

}  // namespace oxhelper
