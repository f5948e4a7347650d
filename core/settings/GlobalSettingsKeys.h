/*
 * Gives the global property names as wide-string constants, so that a mistyped name fails to
 * compile, where a mistyped literal would just name another key. In each constant the identifier
 * and the text agree letter for letter. The constants are inline, so all source files that include
 * them share one definition.
 */
#pragma once
// The names of the global settings keys that every settings object carries.
// Every part that reads a global key uses these constants.

namespace oxhelper::GlobalSettingsKeys {

// ClientIC and ClientID are two separate keys that differ only in the last letter, so swapping
// them still compiles.
inline constexpr wchar_t ClientIC[] = L"ClientIC";
inline constexpr wchar_t ClientID[] = L"ClientID";
inline constexpr wchar_t Gatewayname[] = L"Gatewayname";
inline constexpr wchar_t LogLevelVerboseStarted[] = L"LogLevelVerboseStarted";
inline constexpr wchar_t Logging[] = L"Logging";
// The underscores are part of the key text: Log_Level has one and MaxLogFileSize has none, so a
// name cannot be inferred from its neighbours.
inline constexpr wchar_t Log_Level[] = L"Log_Level";
inline constexpr wchar_t Log_Directory[] = L"Log_Directory";
inline constexpr wchar_t Logging_Is_Paused[] = L"Logging_Is_Paused";
inline constexpr wchar_t MaxLogFileSize[] = L"MaxLogFileSize";
inline constexpr wchar_t Version[] = L"Version";
inline constexpr wchar_t PreviousVersion[] = L"PreviousVersion";
inline constexpr wchar_t Uses_CustomServer[] = L"Uses_CustomServer";
inline constexpr wchar_t IPC_Port_Service[] = L"IPC_Port_Service";
inline constexpr wchar_t UseTestMasterKeys[] = L"UseTestMasterKeys";
inline constexpr wchar_t Service_Installation_Status[] = L"Service_Installation_Status";
inline constexpr wchar_t MIDVersion[] = L"MIDVersion";
inline constexpr wchar_t MIDBetaVersion[] = L"MIDBetaVersion";
inline constexpr wchar_t MIDAttractionGUID[] = L"MIDAttractionGUID";
inline constexpr wchar_t MIDAttractionGUIDBackup[] = L"MIDAttractionGUIDBackup";
inline constexpr wchar_t MIDInitiativeGUID[] = L"MIDInitiativeGUID";
inline constexpr wchar_t MIDForceUpdate[] = L"MIDForceUpdate";
inline constexpr wchar_t ProxyUsername[] = L"ProxyUsername";
inline constexpr wchar_t Proxy_Type[] = L"Proxy_Type";
inline constexpr wchar_t Proxy_IP[] = L"Proxy_IP";
inline constexpr wchar_t CommunityKeepAliveAllowed[] = L"CommunityKeepAliveAllowed";
inline constexpr wchar_t SharedMemoryIPC[] = L"SharedMemoryIPC";
inline constexpr wchar_t SharedMemoryIPCFallback[] = L"SharedMemoryIPCFallback";
inline constexpr wchar_t EnableIPv6DNSResolution[] = L"EnableIPv6DNSResolution";

}  // namespace oxhelper::GlobalSettingsKeys
