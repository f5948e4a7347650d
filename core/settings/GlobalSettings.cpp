/*
 * Builds the table of global settings, one row per key with its default value, a 32-bit word and a
 * type number. The table is put together anew on each call and returned by value, so a caller can
 * change its copy without affecting others.
 */
#include "core/settings/GlobalSettings.h"

#include "core/runtime/Logging.h"
#include "core/runtime/ProcessQueries.h"

namespace oxhelper {

// Not a pure constant: the log directory and the terminal-server state are queried during the
// call, so two calls can differ if either answer changes in between. On a terminal server the
// default of MaxLogFileSize is 5, otherwise 1.
std::vector<GlobalSettingDefinition> GetGlobalSettingDefinitions() {
  // In each row the last number goes with the type of the default: 2 for a 32-bit integer, 8 for a
  // wide string, 16 for a bool. Keep the two in step when adding or changing a row. The integers
  // are spelled as std::int32_t so that the type held by the SettingsValue is explicit at the row
  // itself.
  return {
      {GlobalSettingsKeys::ClientIC, SettingsValue(std::int32_t{0}), 0x4000060du, 2u},
      {GlobalSettingsKeys::ClientID, SettingsValue(std::int32_t{0}), 0x40000001u, 2u},
      {GlobalSettingsKeys::Gatewayname, SettingsValue(std::wstring()), 0x40001109u, 8u},
      {GlobalSettingsKeys::LogLevelVerboseStarted, SettingsValue(std::wstring()), 0x40001709u, 8u},
      {GlobalSettingsKeys::Logging, SettingsValue(true), 0x20005109u, 16u},
      {GlobalSettingsKeys::Log_Level, SettingsValue(std::int32_t{100}), 0x40005109u, 2u},
      {GlobalSettingsKeys::Log_Directory, SettingsValue(GetLogDirectory()), 0x40004029u, 8u},
      {GlobalSettingsKeys::Logging_Is_Paused, SettingsValue(false), 0x40004008u, 16u},
      {GlobalSettingsKeys::MaxLogFileSize, SettingsValue(std::int32_t{IsTerminalServer() ? 5 : 1}), 0x40001129u, 2u},
      {GlobalSettingsKeys::Version, SettingsValue(std::wstring()), 0x8000064du, 8u},
      {GlobalSettingsKeys::PreviousVersion, SettingsValue(std::wstring()), 0x8000066du, 8u},
      {GlobalSettingsKeys::Uses_CustomServer, SettingsValue(false), 0x40000008u, 16u},
      {GlobalSettingsKeys::IPC_Port_Service, SettingsValue(std::int32_t{5939}), 0x4000400du, 2u},
      {GlobalSettingsKeys::UseTestMasterKeys, SettingsValue(false), 0x1000110du, 16u},
      {GlobalSettingsKeys::Service_Installation_Status, SettingsValue(std::int32_t{0}), 0x40001709u, 2u},
      {GlobalSettingsKeys::MIDVersion, SettingsValue(std::int32_t{0}), 0x40002601u, 2u},
      {GlobalSettingsKeys::MIDBetaVersion, SettingsValue(std::int32_t{0}), 0x40001321u, 2u},
      {GlobalSettingsKeys::MIDAttractionGUID, SettingsValue(std::wstring()), 0x40002605u, 8u},
      {GlobalSettingsKeys::MIDAttractionGUIDBackup, SettingsValue(std::wstring()), 0x40001705u, 8u},
      {GlobalSettingsKeys::MIDInitiativeGUID, SettingsValue(std::wstring()), 0x40002605u, 8u},
      {GlobalSettingsKeys::MIDForceUpdate, SettingsValue(std::int32_t{0}), 0x40002205u, 2u},
      {GlobalSettingsKeys::ProxyUsername, SettingsValue(std::wstring()), 0x4000190du, 8u},
      {GlobalSettingsKeys::Proxy_Type, SettingsValue(std::int32_t{1}), 0x4000190du, 2u},
      {GlobalSettingsKeys::Proxy_IP, SettingsValue(std::wstring()), 0x4000190du, 8u},
      {GlobalSettingsKeys::CommunityKeepAliveAllowed, SettingsValue(true), 0x10000029u, 16u},
      {GlobalSettingsKeys::SharedMemoryIPC, SettingsValue(false), 0x10005109u, 16u},
      {GlobalSettingsKeys::SharedMemoryIPCFallback, SettingsValue(true), 0x10005109u, 16u},
      {GlobalSettingsKeys::EnableIPv6DNSResolution, SettingsValue(true), 0x10001929u, 16u},
  };
}

}  // namespace oxhelper
