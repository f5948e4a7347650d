/*
 * Gives the client settings their compile-time key names and declares the function that turns
 * those names into a table of typed defaults. The names are inline constexpr arrays, so many
 * source files can include them and still share one definition of each. They need no library
 * header, which is why the includes can follow them; the table's types come in after that. A
 * constant only fixes the spelling: the value type, default and flags live in the table, so a
 * reader has to consult it to know which kind of value to expect.
 */
#pragma once
// The names of the client settings keys: every client settings object (user
// settings and machine settings alike) declares them, and every part that
// reads or writes a client setting uses these constants. Keys are exact,
// case-sensitive texts; a backslash is an ordinary character of the name
// (written "_" in the constant's identifier). Two spellings are the stored
// keys' own: "DisableRemoteImput" beside "DisableRemoteInputAtStart", and the
// lower-case "useUDP".
//
// The three policy keys Remote_Settings_Antivirus_Policy,
// Remote_Settings_Backup_Policy and Remote_Settings_RemoteManagement_Policy
// exist as names only: no property is declared under them in this product.

namespace oxclientbase::ClientSettingsKeys {

// Passwords and protected values
inline constexpr wchar_t ProxyPasswordAES[] = L"ProxyPasswordAES";
// Declared like ServerPasswordAES, with an empty text, type code 136 and the same flag word.
// ProxyPasswordAES shares the default and the type code but carries a different flag word, so the
// three are not interchangeable.
inline constexpr wchar_t OptionsPasswordAES[] = L"OptionsPasswordAES";
inline constexpr wchar_t ServerPasswordAES[] = L"ServerPasswordAES";
// Holds bytes, not text, unlike the AES keys above. The default is an empty byte tuple, so a
// reader must expect that value type and cope with zero length.
inline constexpr wchar_t PermanentPassword[] = L"PermanentPassword";
inline constexpr wchar_t MultiPwdMgmtIDs[] = L"MultiPwdMgmtIDs";
// A list of byte tuples, while MultiPwdMgmtIDs is a list of texts. Both start empty and have the
// same flag word, but they are two separate properties, so writing one leaves the other as it was.
inline constexpr wchar_t MultiPwdMgmtPwdData[] = L"MultiPwdMgmtPwdData";
inline constexpr wchar_t CKQPasswordId[] = L"CKQPasswordId";
inline constexpr wchar_t CKQPasswordData[] = L"CKQPasswordData";
inline constexpr wchar_t CPFPassword[] = L"CPFPassword";
inline constexpr wchar_t Predefined_Session_Password_Data[] = L"Predefined_Session_Password_Data";
// The text counterpart of Predefined_Session_Password_Data, which is declared as bytes. Both carry
// the same flag word and differ in type code, 264 here against 288 there.
inline constexpr wchar_t Predefined_Session_Password_Text[] = L"Predefined_Session_Password_Text";
inline constexpr wchar_t SRPPasswordMachineIdentifier[] = L"SRPPasswordMachineIdentifier";

// Network, online state and wake-on-LAN
inline constexpr wchar_t useUDP[] = L"useUDP";
inline constexpr wchar_t UDPToRouter[] = L"UDPToRouter";
inline constexpr wchar_t CustomRouter[] = L"CustomRouter";
inline constexpr wchar_t General_DirectLAN[] = L"General_DirectLAN";
inline constexpr wchar_t UseUDPForLegacyClientsWithSessionReporting[] = L"UseUDPForLegacyClientsWithSessionReporting";
inline constexpr wchar_t LanOnly[] = L"LanOnly";
inline constexpr wchar_t ForceManualProxy[] = L"ForceManualProxy";
inline constexpr wchar_t Is_Logged_In[] = L"Is_Logged_In";
// Starts as true while Is_Logged_In starts as false, although both have the same flag word. A
// reader that runs before anything has been written therefore sees a network but no login.
inline constexpr wchar_t NetworkAvail[] = L"NetworkAvail";
// An integer starting at 0, and not the same key as UpnpEnabled, which is a boolean. Since key
// comparison is exact, the similar names never meet, and neither value stands in for the other.
inline constexpr wchar_t UPNP[] = L"UPNP";
inline constexpr wchar_t DirectIn_Address[] = L"DirectIn_Address";
inline constexpr wchar_t Always_Online[] = L"Always_Online";
// The default is false everywhere, but the flag word depends on whether the process finds itself
// on a terminal server when the table is built.
inline constexpr wchar_t HideOnlineStateOfOX[] = L"HideOnlineStateOfOX";
inline constexpr wchar_t CommunityKeepAlivePortsEnabled[] = L"CommunityKeepAlivePortsEnabled";
inline constexpr wchar_t UpnpEnabled[] = L"UpnpEnabled";
inline constexpr wchar_t EnableDiscovery[] = L"EnableDiscovery";
inline constexpr wchar_t NetworkInfos[] = L"NetworkInfos";
inline constexpr wchar_t Wol_Mode[] = L"Wol_Mode";
inline constexpr wchar_t Wol_IP[] = L"Wol_IP";
inline constexpr wchar_t Wol_Port[] = L"Wol_Port";
// A list of 32-bit integers with type code 66, the only row with that code. The other integer
// lists use 194 or 322, so do not copy a type code from them.
inline constexpr wchar_t Wol_Neighbors[] = L"Wol_Neighbors";
inline constexpr wchar_t Wol_AutomaticDetection[] = L"Wol_AutomaticDetection";
inline constexpr wchar_t Wol_ForceUpdate[] = L"Wol_ForceUpdate";

// Incoming access and security
inline constexpr wchar_t ACFullAccessOnLoginScreen[] = L"ACFullAccessOnLoginScreen";
inline constexpr wchar_t ReportIncomingSessions[] = L"ReportIncomingSessions";
inline constexpr wchar_t Security_AcceptIncoming[] = L"Security_AcceptIncoming";
inline constexpr wchar_t Security_Adminrights[] = L"Security_Adminrights";
// The doubled backslash in the source is one character in the key. The constant's first underscore
// stands for that backslash, while the later ones are real underscores. Typing the constant's name
// as a string would therefore give a different key.
inline constexpr wchar_t AccessControl_AC_Server_AccessControlType[] = L"AccessControl\\AC_Server_AccessControlType";
inline constexpr wchar_t AccessControl_AC_Server_Custom_FileTransferAccess[] = L"AccessControl\\AC_Server_Custom_FileTransferAccess";
inline constexpr wchar_t AccessControl_AC_Server_Custom_RemoteControlAccess[] = L"AccessControl\\AC_Server_Custom_RemoteControlAccess";
// An integer starting at 0, although the next key, DisableRemoteInputAtStart, is a boolean. The
// spelling is part of the key: changing it in the literal would make lookups miss values stored
// under the present name.
inline constexpr wchar_t AccessControl_AC_Server_Custom_DisableRemoteImput[] = L"AccessControl\\AC_Server_Custom_DisableRemoteImput";
// The only boolean among the eleven AC_Server_Custom keys; the other ten are integers with default
// 0. Code that walks over the group must treat this one separately.
inline constexpr wchar_t AccessControl_AC_Server_Custom_DisableRemoteInputAtStart[] = L"AccessControl\\AC_Server_Custom_DisableRemoteInputAtStart";
inline constexpr wchar_t AccessControl_AC_Server_Custom_ControlRemoteOX[] = L"AccessControl\\AC_Server_Custom_ControlRemoteOX";
inline constexpr wchar_t AccessControl_AC_Server_Custom_AllowVPN[] = L"AccessControl\\AC_Server_Custom_AllowVPN";
inline constexpr wchar_t AccessControl_AC_Server_Custom_AllowPartnerViewDesktop[] = L"AccessControl\\AC_Server_Custom_AllowPartnerViewDesktop";
inline constexpr wchar_t AccessControl_AC_Server_Custom_AllowMeToUploadToFileBox[] = L"AccessControl\\AC_Server_Custom_AllowMeToUploadToFileBox";
inline constexpr wchar_t AccessControl_AC_Server_Custom_AllowMeToDownloadFromFileBox[] = L"AccessControl\\AC_Server_Custom_AllowMeToDownloadFromFileBox";
inline constexpr wchar_t AccessControl_AC_Server_Custom_AllowToPrintOnMyPrinters[] = L"AccessControl\\AC_Server_Custom_AllowToPrintOnMyPrinters";
inline constexpr wchar_t AccessControl_AC_Server_Custom_AllowToPrintOnRemotePrinters[] = L"AccessControl\\AC_Server_Custom_AllowToPrintOnRemotePrinters";
// The single AC_Client key here. Its flag word is 0x20000002, where the AC_Server keys use
// 0x20000009, so it should not be folded into their group.
inline constexpr wchar_t AccessControl_AC_Client_Custom_ChangeDirAllowed[] = L"AccessControl\\AC_Client_Custom_ChangeDirAllowed";
inline constexpr wchar_t Security_Disableshutdown[] = L"Security_Disableshutdown";
inline constexpr wchar_t Security_WinLogin[] = L"Security_WinLogin";
inline constexpr wchar_t Security_PasswordStrength[] = L"Security_PasswordStrength";
// The first "Security" is a prefix ending in a backslash and the second belongs to the name.
// Compare Security_PasswordStrength above, which has no backslash at all. The default is 5, not
// the 0 that most integer settings start with.
inline constexpr wchar_t Security_Security_Limit_Authentication_Level[] = L"Security\\Security_Limit_Authentication_Level";
inline constexpr wchar_t Security_Security_Limit_Windows_Authentication_Local_Groups[] = L"Security\\Security_Limit_Windows_Authentication_Local_Groups";
inline constexpr wchar_t Security_Security_DoNotMinimize_ServerControl[] = L"Security\\Security_DoNotMinimize_ServerControl";
inline constexpr wchar_t Security_Security_CustomText_PermitViewScreen[] = L"Security\\Security_CustomText_PermitViewScreen";
inline constexpr wchar_t Security_Security_Log_to_EventLog[] = L"Security\\Security_Log_to_EventLog";
inline constexpr wchar_t ChatToThisMachine[] = L"ChatToThisMachine";
inline constexpr wchar_t LogIncomingConnections[] = L"LogIncomingConnections";
inline constexpr wchar_t LogOutgoingConnections[] = L"LogOutgoingConnections";
inline constexpr wchar_t ConnectionHistory[] = L"ConnectionHistory";

// Black and white lists
inline constexpr wchar_t UseWhitelist[] = L"UseWhitelist";
inline constexpr wchar_t Blacklist[] = L"Blacklist";
inline constexpr wchar_t Whitelist[] = L"Whitelist";
inline constexpr wchar_t BlacklistBuddy[] = L"BlacklistBuddy";
inline constexpr wchar_t WhitelistBuddy[] = L"WhitelistBuddy";
inline constexpr wchar_t BlacklistCompany[] = L"BlacklistCompany";
inline constexpr wchar_t WhitelistCompany[] = L"WhitelistCompany";
// Integers, whereas BlacklistBuddy is a list of texts. Each is a property of its own and starts
// empty, so filling one does not fill the other.
inline constexpr wchar_t BlacklistBuddyAccountID[] = L"BlacklistBuddyAccountID";
inline constexpr wchar_t WhitelistBuddyAccountID[] = L"WhitelistBuddyAccountID";
// Also an integer list, but declared with type code 322 where the buddy account lists have 194.
// The C++ type of the default is the same for both, so only the code tells them apart.
inline constexpr wchar_t BlacklistCompanyID[] = L"BlacklistCompanyID";
inline constexpr wchar_t WhitelistCompanyID[] = L"WhitelistCompanyID";
inline constexpr wchar_t Apply_Blacklist_Or_Whitelist_On_Meeting[] = L"Apply_Blacklist_Or_Whitelist_On_Meeting";

// Updates, version and installation
inline constexpr wchar_t UpdateServerActive[] = L"UpdateServerActive";
inline constexpr wchar_t UpdateServer[] = L"UpdateServer";
inline constexpr wchar_t UpdateMajor[] = L"UpdateMajor";
inline constexpr wchar_t UpdateExclusive[] = L"UpdateExclusive";
inline constexpr wchar_t UpdateChannel[] = L"UpdateChannel";
inline constexpr wchar_t IsPreviewVersion[] = L"IsPreviewVersion";
inline constexpr wchar_t UpdateCheckInterval[] = L"UpdateCheckInterval";
inline constexpr wchar_t AutoUpdateMode[] = L"AutoUpdateMode";
// A list of texts, not a single text: the default holds one element, the version string of the
// running program. Read it as a list even when only one version is expected.
inline constexpr wchar_t UpdateVersion[] = L"UpdateVersion";
inline constexpr wchar_t LastUpdateCheck[] = L"LastUpdateCheck";
inline constexpr wchar_t LastAutoUpdate[] = L"LastAutoUpdate";
inline constexpr wchar_t Can_Update[] = L"Can_Update";
inline constexpr wchar_t WhatsNewShown[] = L"WhatsNewShown";
inline constexpr wchar_t InsiderBuild_ChangelogShown[] = L"InsiderBuild_ChangelogShown";
// Defaults to the fixed text "3.0", which does not follow the program's version string;
// UpdateVersion is the key seeded from that.
inline constexpr wchar_t VersionInfo[] = L"VersionInfo";
// Its default is set when the table's source file is compiled, so rebuilding other files alone
// does not change it. The standard date text has 11 characters, the blank is one and the time has
// 8, which makes 20; a day below 10 is padded with a blank.
inline constexpr wchar_t Build_Time[] = L"Build_Time";
inline constexpr wchar_t InstallationDate[] = L"InstallationDate";
inline constexpr wchar_t InstallationConfigurationId[] = L"InstallationConfigurationId";

// Sessions, restart, restore and language
inline constexpr wchar_t ClientIdOfSession[] = L"ClientIdOfSession";
inline constexpr wchar_t UsernameOfSession[] = L"UsernameOfSession";
// Spelled with "ID", like ClientIDOfServer, whereas ClientIdOfSession has "Id". Key matching is
// case-sensitive, so a key typed with the wrong form names another property.
inline constexpr wchar_t ClientIDOfTSUser[] = L"ClientIDOfTSUser";
inline constexpr wchar_t ClientIDOfServer[] = L"ClientIDOfServer";
inline constexpr wchar_t ActiveSessionCount[] = L"ActiveSessionCount";
inline constexpr wchar_t SystemIdleTime[] = L"SystemIdleTime";
inline constexpr wchar_t Reboot_Undo_Flags[] = L"Reboot_Undo_Flags";
inline constexpr wchar_t Reboot_Desktop_Filename[] = L"Reboot_Desktop_Filename";
inline constexpr wchar_t LastLogoffTime[] = L"LastLogoffTime";
inline constexpr wchar_t Reboot_Autostart_Set[] = L"Reboot_Autostart_Set";
inline constexpr wchar_t Restore_Session_Do_Notify[] = L"Restore_Session_Do_Notify";
inline constexpr wchar_t Restore_Session_Notify_ID[] = L"Restore_Session_Notify_ID";
inline constexpr wchar_t Restore_Session_Token[] = L"Restore_Session_Token";
// A text that starts empty, although Restore_Session_Token itself is an integer starting at 0. The
// pair cannot be read with one value type.
inline constexpr wchar_t Restore_Session_Token_Time[] = L"Restore_Session_Token_Time";
inline constexpr wchar_t Restore_Session_Own_TS_ID[] = L"Restore_Session_Own_TS_ID";
// Defaults to -1, unlike the other integer keys of the restore group, which start at 0. Windows
// has a real session 0, so 0 would be ambiguous as a starting value here.
inline constexpr wchar_t Restore_Session_WinSession_Id[] = L"Restore_Session_WinSession_Id";
inline constexpr wchar_t Restore_Session_InstantSupport_Id[] = L"Restore_Session_InstantSupport_Id";
inline constexpr wchar_t Restore_Session_Customer_Satisfaction_Id[] = L"Restore_Session_Customer_Satisfaction_Id";
inline constexpr wchar_t MultiUserSupport[] = L"MultiUserSupport";
// Starts as false on every platform, while MultiUserSupport starts as true on a terminal server.
// The two can therefore differ from the outset.
inline constexpr wchar_t MultiUserSupportActivated[] = L"MultiUserSupportActivated";
inline constexpr wchar_t Autostart_GUI[] = L"Autostart_GUI";
inline constexpr wchar_t SaveWinState[] = L"SaveWinState";
// The key has 22 characters: 4 for "Temp", one backslash and 17 for the rest. The array has 23
// elements because of the terminating null, so its element count is not the length of the text.
inline constexpr wchar_t Temp_ForceWinStateOnce[] = L"Temp\\ForceWinStateOnce";
inline constexpr wchar_t Temp_UnattendedAccessWizard[] = L"Temp\\UnattendedAccessWizard";
// Starts at -1, while the other two Temp keys start at 0. A check for "not set" written against 0
// would be wrong for this key.
inline constexpr wchar_t Temp_SessionIdForceAutoStart_GUI[] = L"Temp\\SessionIdForceAutoStart_GUI";
inline constexpr wchar_t LastSelectedLanguage[] = L"LastSelectedLanguage";
inline constexpr wchar_t LastUserWhichSelectedLanguage[] = L"LastUserWhichSelectedLanguage";

// Management, monitoring and configuration
inline constexpr wchar_t CustomID[] = L"CustomID";
inline constexpr wchar_t OEMID[] = L"OEMID";
inline constexpr wchar_t IsManagedDevice[] = L"IsManagedDevice";
inline constexpr wchar_t OwningManagerAccountRights[] = L"OwningManagerAccountRights";
inline constexpr wchar_t OwningManagerAccountID[] = L"OwningManagerAccountID";
inline constexpr wchar_t OwningManagerAccountName[] = L"OwningManagerAccountName";
inline constexpr wchar_t OwningManagerCompanyName[] = L"OwningManagerCompanyName";
inline constexpr wchar_t RemoteMonitoring_Activated[] = L"RemoteMonitoring_Activated";
inline constexpr wchar_t ProMonitoringActive[] = L"ProMonitoringActive";
inline constexpr wchar_t PendingReportAgentInstalled[] = L"PendingReportAgentInstalled";
inline constexpr wchar_t PendingReportAgentUninstalled[] = L"PendingReportAgentUninstalled";
inline constexpr wchar_t PendingActivateBasicMonitoring[] = L"PendingActivateBasicMonitoring";
inline constexpr wchar_t Device_Auto_Assigned_To_Account[] = L"Device_Auto_Assigned_To_Account";
inline constexpr wchar_t Device_Auto_Assigned_To_Account_BuddyID[] = L"Device_Auto_Assigned_To_Account_BuddyID";
inline constexpr wchar_t AntimalwareActive[] = L"AntimalwareActive";
inline constexpr wchar_t BackupActive[] = L"BackupActive";
inline constexpr wchar_t Remote_Settings_OXClientSetting_Policy[] = L"Remote_Settings_OXClientSetting_Policy";
// This key and the two after it get a table row only when their edition switch holds. Code using
// them must allow for the property not being declared, unlike
// Remote_Settings_OXClientSetting_Policy, whose row is unconditional.
inline constexpr wchar_t Remote_Settings_Antivirus_Policy[] = L"Remote_Settings_Antivirus_Policy";
inline constexpr wchar_t Remote_Settings_Backup_Policy[] = L"Remote_Settings_Backup_Policy";
inline constexpr wchar_t Remote_Settings_RemoteManagement_Policy[] = L"Remote_Settings_RemoteManagement_Policy";
inline constexpr wchar_t ConfigurationEnvironment[] = L"ConfigurationEnvironment";
inline constexpr wchar_t CustomConfigurationUrl[] = L"CustomConfigurationUrl";
inline constexpr wchar_t CustomConfigurationRevisionUrl[] = L"CustomConfigurationRevisionUrl";

// Screen, input, recording and diagnostics
inline constexpr wchar_t HooksLogVerbose[] = L"HooksLogVerbose";
inline constexpr wchar_t EnableHooks[] = L"EnableHooks";
inline constexpr wchar_t RemoteAutoQDisableAero[] = L"RemoteAutoQDisableAero";
inline constexpr wchar_t MsgBoxDontShow_DisableAeroDialog[] = L"MsgBoxDontShow\\DisableAeroDialog";
inline constexpr wchar_t Win7BitBltBugfixTime[] = L"Win7BitBltBugfixTime";
inline constexpr wchar_t KeypressDelay[] = L"KeypressDelay";
inline constexpr wchar_t RightModifiers[] = L"RightModifiers";
inline constexpr wchar_t Tile_Size2[] = L"Tile_Size2";
inline constexpr wchar_t AutoLockOnSessionEnd[] = L"AutoLockOnSessionEnd";
inline constexpr wchar_t DisableDuplicationAPI[] = L"DisableDuplicationAPI";
inline constexpr wchar_t DisableMagnificationAPI[] = L"DisableMagnificationAPI";
// Like the other two Disable keys above it, this starts as false, so nothing is disabled by
// default. MoveDetection and ServerScaling are worded positively and start as true; mind the
// reversed sense when handling them together.
inline constexpr wchar_t DisableMouseActiveDetection[] = L"DisableMouseActiveDetection";
inline constexpr wchar_t MoveDetection[] = L"MoveDetection";
inline constexpr wchar_t ServerScaling[] = L"ServerScaling";
inline constexpr wchar_t DisableRemoteSessionRecord[] = L"DisableRemoteSessionRecord";
inline constexpr wchar_t DeactivateSessionRecorderAndPlayer[] = L"DeactivateSessionRecorderAndPlayer";
inline constexpr wchar_t AutoRecord_IncomingRemoteControl_Enabled[] = L"AutoRecord_IncomingRemoteControl_Enabled";
// Empty by default, so a reader must handle the case where Enabled has been set to true but no
// path was ever stored.
inline constexpr wchar_t AutoRecord_IncomingRemoteControl_StoragePath[] = L"AutoRecord_IncomingRemoteControl_StoragePath";
inline constexpr wchar_t AutoRecord_IncomingRemoteControl_Confirm[] = L"AutoRecord_IncomingRemoteControl_Confirm";
inline constexpr wchar_t MsgBoxDefaultTimeout[] = L"MsgBoxDefaultTimeout";
inline constexpr wchar_t DumpClipboardFormats[] = L"DumpClipboardFormats";
inline constexpr wchar_t CurlVerboseLogging[] = L"CurlVerboseLogging";
// A text, not a boolean as the neighbouring diagnostic switches might suggest. Empty is its
// default, so test the content and not a true or false value.
inline constexpr wchar_t ClientStatisticsDebug[] = L"ClientStatisticsDebug";
}  // namespace oxclientbase::ClientSettingsKeys

#include <vector>

#include "core/settings/GlobalSettings.h"

namespace oxclientbase {

using ClientSettingDefinition = oxhelper::GlobalSettingDefinition;

// The client key table: every declared client property with its default, flag
// word and type code, grouped by area. The defaults and flags that depend on
// the platform or the edition are taken when the list is made; the three
// policy keys of processes this product does not run are included only when
// their edition switch holds.
std::vector<ClientSettingDefinition> GetClientSettingDefinitions();

}  // namespace oxclientbase
