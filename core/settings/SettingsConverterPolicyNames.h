/*
 * Holds only compile-time text, in two levels that follow the shape of the data: the constants in
 * policy name whole policies, and each namespace under policyfield names the fields of one kind of
 * structured value. The field groups are separate namespaces because identifiers recur between
 * them: kAccessType exists in three groups and kMode in two, so a field constant has to be used
 * with its group's name. The quoted text is the contract with the policy data. An identifier can
 * be renamed freely within the code, but changing a literal changes which policy or field is
 * matched.
 */
#pragma once
// The vocabulary of management policies: the policy names that the converters
// of the settings objects handle, and the field names inside structured policy
// values. Every converter and every reader of a policy value uses these constants.

namespace oxhelper {

// Policy names (exact, letter case included).
namespace policy {
// These are char arrays, so comparing two of them with == compares addresses, not text; compare
// through a string type or a string function. They are also narrow, while the settings domains
// take property names as std::wstring, so a policy name cannot be passed there without a
// conversion. Being inline, each constant is one object shared by all source files that include
// this header.
inline constexpr char kStaySignedIn[] = "StaySignedIn";
inline constexpr char kStartWithSystem[] = "StartWithSystem";
inline constexpr char kWakeOnLan[] = "WakeOnLan";
inline constexpr char kIncomingLanConnections[] = "IncomingLanConnections";
inline constexpr char kPreventRemovingAccountAssignment[] = "PreventRemovingAccountAssignment";
inline constexpr char kPasswordStrength[] = "PasswordStrength";
// This text is also the tail of FullAccessThroughWindowsLogon below, so names have to be compared
// whole; a substring search for it would match both policies.
inline constexpr char kWindowsLogon[] = "WindowsLogon";
inline constexpr char kBlackWhitelist[] = "BlackWhitelist";
inline constexpr char kRemoteControlQuality[] = "RemoteControlQuality";
inline constexpr char kRemoteControlRemoveWallpaper[] = "RemoteControlRemoveWallpaper";
inline constexpr char kRemoteControlShowMouseCursor[] = "RemoteControlShowMouseCursor";
inline constexpr char kRemoteControlPlaySounds[] = "RemoteControlPlaySounds";
inline constexpr char kRemoteControlAutoRecordSessions[] = "RemoteControlAutoRecordSessions";
inline constexpr char kRemoteControlRecordPartnerVideoAndVoip[] = "RemoteControlRecordPartnerVideoAndVoip";
inline constexpr char kRemoteControlSendKeyCombinations[] = "RemoteControlSendKeyCombinations";
inline constexpr char kRemoteControlUseTabs[] = "RemoteControlUseTabs";
inline constexpr char kMeetingQuality[] = "MeetingQuality";
inline constexpr char kMeetingRemoveWallpaper[] = "MeetingRemoveWallpaper";
inline constexpr char kMeetingParticipantInteraction[] = "MeetingParticipantInteraction";
inline constexpr char kMeetingPasswordForInstantMeeting[] = "MeetingPasswordForInstantMeeting";
inline constexpr char kMeetingAutoStartScreenSharing[] = "MeetingAutoStartScreenSharing";
inline constexpr char kMeetingShareSound[] = "MeetingShareSound";
inline constexpr char kMeetingAutoRecord[] = "MeetingAutoRecord";
inline constexpr char kMeetingRecordParticipantVideoAndVoip[] = "MeetingRecordParticipantVideoAndVoip";
inline constexpr char kConferenceCall[] = "ConferenceCall";
// Differs from kMeetingInvitation only in its prefix. The RemoteControl and Meeting families
// repeat several endings (Quality, RemoveWallpaper, Invitation), so check the prefix when copying
// a line from one family to the other.
inline constexpr char kRemoteControlInvitation[] = "RemoteControlInvitation";
inline constexpr char kMeetingInvitation[] = "MeetingInvitation";
inline constexpr char kCheckForNewVersion[] = "CheckForNewVersion";
inline constexpr char kAutoInstallNewVersions[] = "AutoInstallNewVersions";
inline constexpr char kCloseToTray[] = "CloseToTray";
inline constexpr char kEnableHealthChecks[] = "EnableHealthChecks";
inline constexpr char kAccessControlIncoming[] = "AccessControlIncoming";
inline constexpr char kRandomPasswordAfterSession[] = "RandomPasswordAfterSession";
inline constexpr char kAutoMinimizePanel[] = "AutoMinimizePanel";
inline constexpr char kFullAccessThroughWindowsLogon[] = "FullAccessThroughWindowsLogon";
inline constexpr char kReportIncomingSessions[] = "ReportIncomingSessions";
inline constexpr char kEnableBlackScreenOnDisabledInput[] = "EnableBlackScreenOnDisabledInput";
inline constexpr char kTempSaveConnectionPasswords[] = "TempSaveConnectionPasswords";
inline constexpr char kClipboardSync[] = "ClipboardSync";
inline constexpr char kAccessControlOutgoing[] = "AccessControlOutgoing";
inline constexpr char kInactiveSessionTimeout[] = "InactiveSessionTimeout";
inline constexpr char kAccessControlMeetings[] = "AccessControlMeetings";
inline constexpr char kQuickConnectButton[] = "QuickConnectButton";
inline constexpr char kHideOnlineStatus[] = "HideOnlineStatus";
inline constexpr char kAcceptMessagesFromTrustedAccounts[] = "AcceptMessagesFromTrustedAccounts";
// The abbreviation is in capitals in the text as well, so "UseUdp" would not match. As with every
// array here, sizeof counts the terminating zero: 7 for these 6 letters.
inline constexpr char kUseUDP[] = "UseUDP";
inline constexpr char kEnableLogging[] = "EnableLogging";
inline constexpr char kLogOutgoingConnections[] = "LogOutgoingConnections";
inline constexpr char kLogIncomingConnections[] = "LogIncomingConnections";
inline constexpr char kDisableDragAndDrop[] = "DisableDragAndDrop";
inline constexpr char kDisableOxbrindleShutdown[] = "DisableOxbrindleShutdown";
inline constexpr char kChangesRequireAdmin[] = "ChangesRequireAdmin";
}  // namespace policy

// Field names inside structured policy values, by group.
namespace policyfield {

// Quality values (user settings converter).
namespace quality {
// The same text as wakeonlan::kMode. The field name alone does not tell which kind of value is
// being read; that has to come from the policy that holds it.
inline constexpr char kMode[] = "Mode";
inline constexpr char kColors[] = "Colors";
inline constexpr char kTrueColorQuality[] = "TrueColorQuality";
inline constexpr char kUseHooks[] = "UseHooks";
inline constexpr char kUseAero[] = "UseAero";
// Worded as a switch that turns something off, next to neighbours that begin with Use. Code that
// handles these fields in one loop must not assume that true means the same direction for each of
// them.
inline constexpr char kDisableGUIAnimations[] = "DisableGUIAnimations";
inline constexpr char kUseVideoCodec[] = "UseVideoCodec";
}  // namespace quality

// Remote-control access controls (client and user settings converters).
namespace remotecontrolaccess {
// Spelled the same in the meeting access and meeting interaction groups. Opening two of these
// namespaces with using-directives in one scope makes the bare name kAccessType ambiguous, and the
// compiler rejects it.
inline constexpr char kAccessType[] = "AccessType";
inline constexpr char kAllowViewDesktop[] = "AllowViewDesktop";
inline constexpr char kAllowRemoteControl[] = "AllowRemoteControl";
inline constexpr char kAllowTransferFiles[] = "AllowTransferFiles";
inline constexpr char kAllowVPNConnections[] = "AllowVPNConnections";
// The one name in this group worded as a prohibition; apart from kAccessType, the others begin
// with Allow.
inline constexpr char kDisableRemoteInput[] = "DisableRemoteInput";
inline constexpr char kAllowControlOxbrindle[] = "AllowControlOxbrindle";
// Begins with the complete text of kAllowTransferFiles, so a prefix comparison would take this
// field for that one.
inline constexpr char kAllowTransferFilesWithFilebox[] = "AllowTransferFilesWithFilebox";
inline constexpr char kAllowPrintOnMyPrinter[] = "AllowPrintOnMyPrinter";
inline constexpr char kAllowPrintOnRemotePrinter[] = "AllowPrintOnRemotePrinter";
inline constexpr char kAllowDirectionChange[] = "AllowDirectionChange";
}  // namespace remotecontrolaccess

// Meeting access controls (user settings converter).
namespace meetingaccess {
// Kept as its own constant although the text equals the one in remotecontrolaccess, so the field
// names of the two groups can change independently.
inline constexpr char kAccessType[] = "AccessType";
inline constexpr char kHostMeeting[] = "HostMeeting";
inline constexpr char kJoinMeeting[] = "JoinMeeting";
inline constexpr char kControlRemoteComputers[] = "ControlRemoteComputers";
inline constexpr char kControlThisComputer[] = "ControlThisComputer";
inline constexpr char kRecordMeeting[] = "RecordMeeting";
inline constexpr char kShareFilesWithFilebox[] = "ShareFilesWithFilebox";
inline constexpr char kReceiveFilesFromFilebox[] = "ReceiveFilesFromFilebox";
}  // namespace meetingaccess

// Meeting interaction defaults (user settings converter).
namespace meetinginteraction {
inline constexpr char kAccessType[] = "AccessType";
inline constexpr char kAudio[] = "Audio";
inline constexpr char kVideo[] = "Video";
inline constexpr char kChat[] = "Chat";
inline constexpr char kFileTransfer[] = "FileTransfer";
inline constexpr char kPointing[] = "Pointing";
inline constexpr char kDrawing[] = "Drawing";
inline constexpr char kSeeOtherParticipants[] = "SeeOtherParticipants";
}  // namespace meetinginteraction

// Invitation texts (user settings converter).
namespace invitation {
inline constexpr char kSubject[] = "Subject";
inline constexpr char kMessage[] = "Message";
}  // namespace invitation

// Custom data (user settings converter).
namespace customdata {
// This name and the next are in lower case, unlike the field names of the other groups. Matching
// is exact, so they must not be adapted to the style around them.
inline constexpr char kCustomData[] = "custom_data";
inline constexpr char kType[] = "type";
// The three kType... texts start with a capital, unlike the "type" field above; "none" would not
// equal "None".
inline constexpr char kTypeNone[] = "None";
inline constexpr char kTypeOxbrindle[] = "Oxbrindle";
inline constexpr char kTypeCustom[] = "Custom";
}  // namespace customdata

// Wake-on-LAN (client settings converter).
namespace wakeonlan {
inline constexpr char kMode[] = "Mode";
inline constexpr char kIP[] = "IP";
inline constexpr char kPort[] = "Port";
inline constexpr char kNeighbors[] = "Neighbors";
}  // namespace wakeonlan

// Black and white lists (client settings converter).
namespace blackwhitelist {
// The black list names and the white list names mirror each other: five endings, each present once
// per list. A new kind of entry needs a constant on both sides to keep the pairs complete.
inline constexpr char kBlackListBuddyAccountIds[] = "BlackListBuddyAccountIds";
inline constexpr char kBlackListBuddyAccountNames[] = "BlackListBuddyAccountNames";
inline constexpr char kBlackListBuddyCompanyIds[] = "BlackListBuddyCompanyIds";
inline constexpr char kBlackListBuddyCompanyNames[] = "BlackListBuddyCompanyNames";
// Has only an Ids form, whereas the account and company entries come as pairs of Ids and Names.
inline constexpr char kBlackListWendrakeIds[] = "BlackListWendrakeIds";
inline constexpr char kWhiteListBuddyAccountIds[] = "WhiteListBuddyAccountIds";
inline constexpr char kWhiteListBuddyAccountNames[] = "WhiteListBuddyAccountNames";
inline constexpr char kWhiteListBuddyCompanyIds[] = "WhiteListBuddyCompanyIds";
inline constexpr char kWhiteListBuddyCompanyNames[] = "WhiteListBuddyCompanyNames";
inline constexpr char kWhiteListWendrakeIds[] = "WhiteListWendrakeIds";
// This and kApplyOnMeetings stand outside the mirrored pairs and have no black list counterpart.
inline constexpr char kUseWhiteList[] = "UseWhiteList";
inline constexpr char kApplyOnMeetings[] = "ApplyOnMeetings";
}  // namespace blackwhitelist

}  // namespace policyfield

}  // namespace oxhelper
