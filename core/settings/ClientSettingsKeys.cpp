/*
 * Builds the client key table as a fresh vector of rows, each pairing a key constant with a
 * default value, a flag word and a type code. Small helpers wrap the defaults so that each one
 * enters SettingsValue with a definite C++ type. Rows that differ by platform or edition ask the
 * runtime queries while the vector is being filled; the rest are fixed literals. Three policy rows
 * are appended afterwards, under their own edition switches. Nothing is cached or shared between
 * calls, so a caller owns its copy, and a later call asks the queries again.
 */
#include "core/settings/ClientSettingsKeys.h"

#include <cstdint>
#include <string>
#include <utility>

#include "core/runtime/EditionFeatures.h"
#include "core/runtime/ProcessQueries.h"
#include "core/runtime/ProductVersion.h"

namespace oxclientbase {
namespace {

namespace K = ClientSettingsKeys;

// The compiler's date and time texts joined by one blank.
constexpr wchar_t kBuildTime[] = L"" __DATE__ " " __TIME__;

// Fixes the argument as std::int32_t before SettingsValue sees it. In the table this helper goes
// with type code 2 and nothing else, including the negative defaults such as -1. A default beyond
// the 32-bit range would not survive the conversion to the parameter, so keep values within it.
SettingsValue Int(std::int32_t value) { return SettingsValue(value); }
// Pairs with type code 16. The parameter accepts integers through implicit conversion, so Bool(5)
// would compile and give true, just as Int(true) would compile and give 1. The compiler therefore
// does not notice a row whose helper disagrees with its type code; compare the two by eye when
// adding or changing a row.
SettingsValue Bool(bool value) { return SettingsValue(value); }
// Takes a std::wstring so that literals such as L"3.0" and the wide array kBuildTime become string
// objects first, and SettingsValue is never handed a bare character pointer. Called without an
// argument it gives an empty text. Its rows use three type codes, 8, 136 and 264, so the helper
// alone does not determine the code.
SettingsValue Text(const std::wstring& value = std::wstring()) { return SettingsValue(value); }
// An empty ByteArrayTuple, used with type code 288. It is a different value type from an empty
// Text(), so the two cannot be swapped even though both start out with no content.
SettingsValue Bytes() { return SettingsValue(oxhelper::ByteArrayTuple{}); }
// Takes the list by value and moves it on, so a temporary is not copied a second time here. The
// default argument gives an empty list. UpdateVersion passes braces around one string and so
// starts with a list of exactly one element. Its rows use type code 72.
SettingsValue TextList(std::vector<std::wstring> value = {}) { return SettingsValue(std::move(value)); }
// Gives an empty list of 32-bit integers under three type codes: 66 for Wol_Neighbors, 194 for
// ConnectionHistory and the two buddy account lists, and 322 for the two company ID lists. As with
// Text, the code has to be chosen per row and cannot be inferred from the helper.
SettingsValue IntList() { return SettingsValue(std::vector<std::int32_t>{}); }
// An empty list whose elements are byte tuples, as opposed to Bytes(), which is one tuple.
// MultiPwdMgmtPwdData is its one user, with type code 96.
SettingsValue BytesList() { return SettingsValue(std::vector<oxhelper::ByteArrayTuple>{}); }

}  // namespace

// The fixed rows follow the order of the constants in the header, and each constant has one row,
// the three switched policies included. A new key therefore needs both a constant and a row.
// Edition queries decide the defaults of EnableDiscovery, ChatToThisMachine and
// Apply_Blacklist_Or_Whitelist_On_Meeting, while UpdateVersion is seeded from the version query.
// Inside a row the order is key, default, flag word, type code; the last two are both plain
// numbers, so take care not to exchange them.
std::vector<ClientSettingDefinition> GetClientSettingDefinitions() {
  // Asked once so that the two rows depending on it agree within one table. On a terminal server
  // HideOnlineStateOfOX gets flag word 0x20000002 and MultiUserSupport defaults to true; elsewhere
  // they get 0x20000009 and false. HideOnlineStateOfOX is the one row whose flag word, not its
  // default, varies.
  const bool terminalServer = oxhelper::IsTerminalServer();
  // Key, default, flag word, type code.
  std::vector<ClientSettingDefinition> table{
      // Passwords and protected values
      {K::ProxyPasswordAES, Text(), 0x4000190du, 136u},
      {K::OptionsPasswordAES, Text(), 0x40000009u, 136u},
      {K::ServerPasswordAES, Text(), 0x40000009u, 136u},
      {K::PermanentPassword, Bytes(), 0x40000609u, 288u},
      {K::MultiPwdMgmtIDs, TextList(), 0x40000609u, 72u},
      {K::MultiPwdMgmtPwdData, BytesList(), 0x40000609u, 96u},
      {K::CKQPasswordId, Text(), 0x40000028u, 8u},
      {K::CKQPasswordData, Bytes(), 0x40000028u, 288u},
      {K::CPFPassword, Text(), 0x40000028u, 136u},
      {K::Predefined_Session_Password_Data, Bytes(), 0x40000709u, 288u},
      {K::Predefined_Session_Password_Text, Text(), 0x40000709u, 264u},
      {K::SRPPasswordMachineIdentifier, Text(), 0x40000709u, 264u},
      // Network, online state and wake-on-LAN
      {K::useUDP, Bool(true), 0x20000009u, 16u},
      {K::UDPToRouter, Bool(true), 0x40000009u, 16u},
      {K::CustomRouter, Text(), 0x40001109u, 8u},
      {K::General_DirectLAN, Bool(false), 0x20000009u, 16u},
      {K::UseUDPForLegacyClientsWithSessionReporting, Bool(false), 0x40000009u, 16u},
      {K::LanOnly, Bool(false), 0x20000009u, 16u},
      {K::ForceManualProxy, Bool(false), 0x10001129u, 16u},
      {K::Is_Logged_In, Bool(false), 0x4000060cu, 16u},
      {K::NetworkAvail, Bool(true), 0x4000060cu, 16u},
      {K::UPNP, Int(0), 0x40000609u, 2u},
      {K::DirectIn_Address, Text(), 0x40000209u, 8u},
      {K::Always_Online, Bool(false), 0x20000409u, 16u},
      {K::HideOnlineStateOfOX, Bool(false), terminalServer ? 0x20000002u : 0x20000009u, 16u},
      {K::CommunityKeepAlivePortsEnabled, Int(0), 0x4000000du, 2u},
      {K::UpnpEnabled, Bool(false), 0x4000000du, 16u},
      {K::EnableDiscovery, Bool(oxhelper::EditionAllowsNearbyAccess()), 0x4000000du, 16u},
      {K::NetworkInfos, TextList(), 0x40000609u, 72u},
      {K::Wol_Mode, Int(0), 0x20000609u, 2u},
      {K::Wol_IP, Text(), 0x20000609u, 8u},
      {K::Wol_Port, Int(0), 0x20000609u, 2u},
      {K::Wol_Neighbors, IntList(), 0x20000609u, 66u},
      {K::Wol_AutomaticDetection, Bool(false), 0x40000609u, 16u},
      {K::Wol_ForceUpdate, Bool(false), 0x40000609u, 16u},
      // Incoming access and security
      {K::ACFullAccessOnLoginScreen, Bool(false), 0x20000009u, 16u},
      {K::ReportIncomingSessions, Bool(false), 0x20000009u, 16u},
      {K::Security_AcceptIncoming, Bool(true), 0x60000009u, 16u},
      {K::Security_Adminrights, Bool(false), 0x20000009u, 16u},
      {K::AccessControl_AC_Server_AccessControlType, Int(0), 0x20000009u, 2u},
      {K::AccessControl_AC_Server_Custom_FileTransferAccess, Int(0), 0x20000009u, 2u},
      {K::AccessControl_AC_Server_Custom_RemoteControlAccess, Int(0), 0x20000009u, 2u},
      {K::AccessControl_AC_Server_Custom_DisableRemoteImput, Int(0), 0x20000009u, 2u},
      {K::AccessControl_AC_Server_Custom_DisableRemoteInputAtStart, Bool(false), 0x20000009u, 16u},
      {K::AccessControl_AC_Server_Custom_ControlRemoteOX, Int(0), 0x20000009u, 2u},
      {K::AccessControl_AC_Server_Custom_AllowVPN, Int(0), 0x20000009u, 2u},
      {K::AccessControl_AC_Server_Custom_AllowPartnerViewDesktop, Int(0), 0x20000009u, 2u},
      {K::AccessControl_AC_Server_Custom_AllowMeToUploadToFileBox, Int(0), 0x20000009u, 2u},
      {K::AccessControl_AC_Server_Custom_AllowMeToDownloadFromFileBox, Int(0), 0x20000009u, 2u},
      {K::AccessControl_AC_Server_Custom_AllowToPrintOnMyPrinters, Int(0), 0x20000009u, 2u},
      {K::AccessControl_AC_Server_Custom_AllowToPrintOnRemotePrinters, Int(0), 0x20000009u, 2u},
      {K::AccessControl_AC_Client_Custom_ChangeDirAllowed, Int(0), 0x20000002u, 2u},
      {K::Security_Disableshutdown, Bool(false), 0x20000009u, 16u},
      {K::Security_WinLogin, Int(0), 0x20000009u, 2u},
      {K::Security_PasswordStrength, Int(0), 0x20000009u, 2u},
      {K::Security_Security_Limit_Authentication_Level, Int(5), 0x40000009u, 2u},
      {K::Security_Security_Limit_Windows_Authentication_Local_Groups, TextList(), 0x40000009u, 72u},
      {K::Security_Security_DoNotMinimize_ServerControl, Bool(false), 0x40000009u, 16u},
      {K::Security_Security_CustomText_PermitViewScreen, Text(), 0x40000029u, 8u},
      {K::Security_Security_Log_to_EventLog, Int(0), 0x40000029u, 2u},
      {K::ChatToThisMachine, Bool(!oxhelper::IsEditionQuorrelIos()), 0x20001109u, 16u},
      {K::LogIncomingConnections, Bool(true), 0x20000009u, 16u},
      {K::LogOutgoingConnections, Bool(true), 0x20000009u, 16u},
      {K::ConnectionHistory, IntList(), 0x40000209u, 194u},
      // Black and white lists
      {K::UseWhitelist, Bool(false), 0x20000009u, 16u},
      {K::Blacklist, TextList(), 0x20000009u, 72u},
      {K::Whitelist, TextList(), 0x20000009u, 72u},
      {K::BlacklistBuddy, TextList(), 0x20000009u, 72u},
      {K::WhitelistBuddy, TextList(), 0x20000009u, 72u},
      {K::BlacklistCompany, TextList(), 0x20000009u, 72u},
      {K::WhitelistCompany, TextList(), 0x20000009u, 72u},
      {K::BlacklistBuddyAccountID, IntList(), 0x20000009u, 194u},
      {K::WhitelistBuddyAccountID, IntList(), 0x20000009u, 194u},
      {K::BlacklistCompanyID, IntList(), 0x20000009u, 322u},
      {K::WhitelistCompanyID, IntList(), 0x20000009u, 322u},
      {K::Apply_Blacklist_Or_Whitelist_On_Meeting, Bool(oxhelper::IsEditionIn4_12_27()), 0x20000009u, 16u},
      // Updates, version and installation
      {K::UpdateServerActive, Bool(false), 0x10001729u, 16u},
      {K::UpdateServer, Text(), 0x10001729u, 8u},
      {K::UpdateMajor, Bool(false), 0x10001129u, 16u},
      {K::UpdateExclusive, Bool(false), 0x10000029u, 16u},
      {K::UpdateChannel, Int(0), 0x20000009u, 2u},
      {K::IsPreviewVersion, Bool(false), 0x40000009u, 16u},
      {K::UpdateCheckInterval, Int(0), 0x20000009u, 2u},
      {K::AutoUpdateMode, Int(3), 0x20000009u, 2u},
      {K::UpdateVersion, TextList({oxhelper::GetVersionString()}), 0x40000609u, 72u},
      {K::LastUpdateCheck, Int(0), 0x40000609u, 2u},
      {K::LastAutoUpdate, Int(0), 0x40000609u, 2u},
      {K::Can_Update, Bool(false), 0x40000008u, 16u},
      {K::WhatsNewShown, Int(0), 0x40000002u, 2u},
      {K::InsiderBuild_ChangelogShown, Int(0), 0x40000002u, 2u},
      {K::VersionInfo, Text(L"3.0"), 0x8000066du, 8u},
      {K::Build_Time, Text(kBuildTime), 0x80000009u, 8u},
      {K::InstallationDate, Text(), 0x40000609u, 8u},
      {K::InstallationConfigurationId, Text(), 0x10000629u, 8u},
      // Sessions, restart, restore and language
      {K::ClientIdOfSession, Int(0), 0x40000204u, 2u},
      {K::UsernameOfSession, Text(), 0x40000604u, 8u},
      {K::ClientIDOfTSUser, Int(0), 0x40000206u, 2u},
      {K::ClientIDOfServer, Int(0), 0x40000204u, 2u},
      {K::ActiveSessionCount, Int(0), 0x80000008u, 2u},
      {K::SystemIdleTime, Int(300), 0x40000629u, 2u},
      {K::Reboot_Undo_Flags, Int(0), 0x40001109u, 2u},
      {K::Reboot_Desktop_Filename, Text(), 0x40001109u, 8u},
      {K::LastLogoffTime, Int(0), 0x40000109u, 2u},
      {K::Reboot_Autostart_Set, Int(0), 0x40001109u, 2u},
      {K::Restore_Session_Do_Notify, Int(0), 0x40001109u, 2u},
      {K::Restore_Session_Notify_ID, Int(0), 0x40001109u, 2u},
      {K::Restore_Session_Token, Int(0), 0x40001109u, 2u},
      {K::Restore_Session_Token_Time, Text(), 0x40001109u, 8u},
      {K::Restore_Session_Own_TS_ID, Int(0), 0x40001109u, 2u},
      {K::Restore_Session_WinSession_Id, Int(-1), 0x40001109u, 2u},
      {K::Restore_Session_InstantSupport_Id, Int(0), 0x40000109u, 2u},
      {K::Restore_Session_Customer_Satisfaction_Id, Text(), 0x40000109u, 8u},
      {K::MultiUserSupport, Bool(terminalServer), 0x40000109u, 16u},
      {K::MultiUserSupportActivated, Bool(false), 0x4000020cu, 16u},
      {K::Autostart_GUI, Bool(false), 0x40000602u, 16u},
      {K::SaveWinState, Int(0), 0x40000208u, 2u},
      {K::Temp_ForceWinStateOnce, Int(0), 0x40000202u, 2u},
      {K::Temp_UnattendedAccessWizard, Int(0), 0x40000629u, 2u},
      {K::Temp_SessionIdForceAutoStart_GUI, Int(-1), 0x40000229u, 2u},
      {K::LastSelectedLanguage, Text(), 0x40000009u, 8u},
      {K::LastUserWhichSelectedLanguage, Text(), 0x40000009u, 8u},
      // Management, monitoring and configuration
      {K::CustomID, Text(), 0x80000068u, 8u},
      {K::OEMID, Text(), 0x40000009u, 8u},
      {K::IsManagedDevice, Bool(false), 0x40000008u, 16u},
      {K::OwningManagerAccountRights, Int(0), 0x40000068u, 2u},
      {K::OwningManagerAccountID, Int(0), 0x40000008u, 2u},
      {K::OwningManagerAccountName, Text(), 0x40000009u, 8u},
      {K::OwningManagerCompanyName, Text(), 0x40000009u, 8u},
      {K::RemoteMonitoring_Activated, Bool(true), 0x20000009u, 16u},
      {K::ProMonitoringActive, Bool(false), 0x40000009u, 16u},
      {K::PendingReportAgentInstalled, Bool(false), 0x40000009u, 16u},
      {K::PendingReportAgentUninstalled, Bool(false), 0x40000009u, 16u},
      {K::PendingActivateBasicMonitoring, Bool(false), 0x40000009u, 16u},
      {K::Device_Auto_Assigned_To_Account, Bool(false), 0x40000609u, 16u},
      {K::Device_Auto_Assigned_To_Account_BuddyID, Int(0), 0x80000609u, 2u},
      {K::AntimalwareActive, Bool(false), 0x4000000du, 16u},
      {K::BackupActive, Bool(false), 0x4000000du, 16u},
      {K::Remote_Settings_OXClientSetting_Policy, Text(), 0x40000605u, 264u},
      // Remote_Settings_Antivirus_Policy: declared below, only in editions that run its process
      // Remote_Settings_Backup_Policy: declared below, only in editions that run its process
      // Remote_Settings_RemoteManagement_Policy: declared below, only in editions that run its process
      {K::ConfigurationEnvironment, Int(0), 0x10001905u, 2u},
      {K::CustomConfigurationUrl, Text(), 0x10000129u, 8u},
      {K::CustomConfigurationRevisionUrl, Text(), 0x10000129u, 8u},
      // Screen, input, recording and diagnostics
      {K::HooksLogVerbose, Int(-1), 0x10000029u, 2u},
      {K::EnableHooks, Bool(true), 0x10000229u, 16u},
      {K::RemoteAutoQDisableAero, Bool(false), 0x40000009u, 16u},
      {K::MsgBoxDontShow_DisableAeroDialog, Bool(false), 0x40000009u, 16u},
      {K::Win7BitBltBugfixTime, Int(0), 0x40000028u, 2u},
      {K::KeypressDelay, Int(8), 0x10000009u, 2u},
      {K::RightModifiers, Bool(true), 0x10000009u, 16u},
      {K::Tile_Size2, Int(64), 0x10000629u, 2u},
      {K::AutoLockOnSessionEnd, Bool(false), 0x40000008u, 16u},
      {K::DisableDuplicationAPI, Bool(false), 0x10001729u, 16u},
      {K::DisableMagnificationAPI, Bool(false), 0x10001729u, 16u},
      {K::DisableMouseActiveDetection, Bool(false), 0x10001729u, 16u},
      {K::MoveDetection, Bool(true), 0x10000629u, 16u},
      {K::ServerScaling, Bool(true), 0x10000629u, 16u},
      {K::DisableRemoteSessionRecord, Bool(false), 0x10000029u, 16u},
      {K::DeactivateSessionRecorderAndPlayer, Bool(false), 0x10000029u, 16u},
      {K::AutoRecord_IncomingRemoteControl_Enabled, Bool(false), 0x40000029u, 16u},
      {K::AutoRecord_IncomingRemoteControl_StoragePath, Text(), 0x40000029u, 8u},
      {K::AutoRecord_IncomingRemoteControl_Confirm, Bool(false), 0x40000029u, 16u},
      {K::MsgBoxDefaultTimeout, Int(30), 0x80001129u, 2u},
      {K::DumpClipboardFormats, Bool(false), 0x10001109u, 16u},
      {K::CurlVerboseLogging, Bool(false), 0x10000609u, 16u},
      {K::ClientStatisticsDebug, Text(), 0x10001729u, 8u},  };

  // Policies of the processes of other editions.
  if (oxhelper::EditionHasIpcProcessType512()) {
    // Appended because an initializer list cannot leave out an element by condition. The row has
    // the same default, flag word and type code as the unconditional
    // Remote_Settings_OXClientSetting_Policy, so a change to the shape of one policy row should be
    // weighed for all four.
    table.push_back({K::Remote_Settings_Antivirus_Policy, Text(), 0x40000605u, 264u});
  }
  // Tested on its own, not as an else branch: the three switches are independent, so the table
  // gains anything from no policy row to three. With only this switch on, the backup policy is the
  // sole appended row.
  if (oxhelper::EditionHasIpcProcessType65536()) {
    table.push_back({K::Remote_Settings_Backup_Policy, Text(), 0x40000605u, 264u});
  }
  // When all three switches hold, this row comes last, after the antivirus and backup rows. When
  // none holds, the table ends with ClientStatisticsDebug.
  if (oxhelper::EditionHasIpcProcessType32768()) {
    table.push_back({K::Remote_Settings_RemoteManagement_Policy, Text(), 0x40000605u, 264u});
  }
  // Returns the local vector by value, so it is moved or built in place, not copied. The caller
  // may reorder, extend or drop rows without affecting later calls.
  return table;
}

}  // namespace oxclientbase
