// The 129 statistic keys (name, scope, kind) and the setter of the
// SessionStatistics field that mirrors each key.

#include "network/statistics/StatisticKeys.h"

#include <array>

#include "statistics/SessionStatistics.pb.h"

namespace oxnetwork {
namespace {

using K = StatisticKind;
using V = StatisticFieldValue;

// A row's position is its key: FindStatisticKey indexes the array directly, so a row inserted in
// the middle would renumber all rows after it, while the trailing numbers are mere comments the
// compiler doesn't check. New keys therefore go at the end, together with a higher
// kStatisticKeyCount. Too many rows fail to compile, but too few compile quietly: the rest are
// zero-filled, giving a null name, machine scope, kind Bool and field None. The last two columns
// are independent: the kind gives range and report width, the field column names the variant
// alternative that SetStatisticField takes for that key.
constexpr std::array<StatisticKey, kStatisticKeyCount> kStatisticKeyTable = {{
    {L"ActionID", true, K::Int, V::Unsigned},                                // 0
    {L"WendrakeID", false, K::Int, V::Unsigned},                             // 1
    {L"VersionMajor", false, K::Byte, V::Unsigned},                          // 2
    {L"VersionMinor", false, K::Byte, V::Unsigned},                          // 3
    {L"VersionBuild", false, K::Int, V::Unsigned},                           // 4
    {L"Module", false, K::Byte, V::Unsigned},                                // 5
    {L"LicenseType", false, K::Int, V::Unsigned},                            // 6
    {L"OXLanguage", false, K::Text10, V::Text},                              // 7
    {L"WindowsLanguage", false, K::Text10, V::Text},                         // 8
    {L"WindowsCountry", false, K::Text2, V::Text},                           // 9
    {L"WindowsVersion", false, K::Int, V::Unsigned},                         // 10
    {L"UserIsAdministrator", false, K::Bool, V::Bool},                       // 11
    {L"NumberOfMonitors", false, K::Byte, V::Unsigned},                      // 12
    {L"VPNInstalled", false, K::Bool, V::Bool},                              // 13
    {L"ListenOnPort80", false, K::Bool, V::Bool},                            // 14
    {L"ListenOnPort5938", false, K::Bool, V::Bool},                          // 15
    {L"ProxySettings", false, K::Byte, V::Signed},                           // 16
    {L"BuddyListLoggedIn", false, K::Bool, V::Bool},                         // 17
    {L"BuddyListAutologin", false, K::Bool, V::Bool},                        // 18
    {L"AutoStartAsService", false, K::Bool, V::Bool},                        // 19
    {L"MimimizeToTray", false, K::Bool, V::Bool},                            // 20
    {L"PermanentPassword", false, K::Bool, V::Bool},                         // 21
    {L"PasswordStrength", false, K::Byte, V::Unsigned},                      // 22
    {L"OptionsOnlyAdmin", false, K::Bool, V::Bool},                          // 23
    {L"BuddyChatUsed", false, K::Bool, V::Bool},                             // 24
    {L"BlacklistUsed", false, K::Bool, V::Bool},                             // 25
    {L"WhitelistUsed", false, K::Bool, V::Bool},                             // 26
    {L"QuickButtonDisabled", false, K::Bool, V::Bool},                       // 27
    {L"AccessControlOutgoing", false, K::Byte, V::Unsigned},                 // 28
    {L"AccessControlIncoming", false, K::Byte, V::Unsigned},                 // 29
    {L"DisplayNameUsed", false, K::Bool, V::Bool},                           // 30
    {L"AliasesForIDs", false, K::Bool, V::Bool},                             // 31
    {L"SessionType", true, K::Byte, V::Unsigned},                            // 32
    {L"ConnectionType", true, K::Byte, V::Unsigned},                         // 33
    {L"TimeoutSecs", true, K::Int, V::Signed},                               // 34
    {L"ConnectionDuration", true, K::Int, V::Unsigned},                      // 35
    {L"ConnectionSmartAccess", true, K::Bool, V::Bool},                      // 36
    {L"ConnectionQuickButton", true, K::Bool, V::Bool},                      // 37
    {L"VPNUsed", true, K::Bool, V::Bool},                                    // 38
    {L"SessionRecorded", true, K::Bool, V::Bool},                            // 39
    {L"SessionChatUsed", true, K::Bool, V::Bool},                            // 40
    {L"WhiteboardUsed", true, K::Bool, V::Bool},                             // 41
    {L"CtrlAltDelUsed", true, K::Bool, V::Bool},                             // 42
    {L"RemoteSystemInfoUsed", true, K::Bool, V::Bool},                       // 43
    {L"RemoteResolutionChanged", true, K::Bool, V::Bool},                    // 44
    {L"RemoteRebootUsed", true, K::Bool, V::Bool},                           // 45
    {L"RemoteLogoffUsed", true, K::Bool, V::Bool},                           // 46
    {L"RemoteUpdateUsed", true, K::Bool, V::Bool},                           // 47
    {L"RemoteSafeRebootUsed", true, K::Bool, V::Bool},                       // 48
    {L"DirectionWasChanged", true, K::Bool, V::Bool},                        // 49
    {L"FiletransferUsed", true, K::Bool, V::Bool},                           // 50
    {L"PresentationPaused", true, K::Bool, V::Bool},                         // 51
    {L"ConcurrentRCSessions", true, K::Byte, V::Unsigned},                   // 52
    {L"ConcurrentPRSessions", true, K::Byte, V::Unsigned},                   // 53
    {L"IsWebConnector", true, K::Bool, V::Bool},                             // 54
    {L"SingleWindowSelected", true, K::Bool, V::Bool},                       // 55
    {L"WindowsAuthUsed", true, K::Bool, V::Bool},                            // 56
    {L"QualityMode", true, K::Byte, V::Unsigned},                            // 57
    {L"ClientScaling", true, K::Byte, V::Unsigned},                          // 58
    {L"AmazonDemo", true, K::Bool, V::Bool},                                 // 59
    {L"EnableInputInPres", true, K::Bool, V::Bool},                          // 60
    {L"DesktopNotAvailable", true, K::Bool, V::Bool},                        // 61
    {L"ConnectDeniedInvisible", true, K::Bool, V::Bool},                     // 62
    {L"ConnectDeniedWrongVersion", true, K::Bool, V::Bool},                  // 63
    {L"VoipSent", true, K::Bool, V::Bool},                                   // 64
    {L"VideoSent", true, K::Bool, V::Bool},                                  // 65
    {L"TelConPinRequest", true, K::Bool, V::Bool},                           // 66
    {L"AppSelSetInOptions", false, K::Bool, V::Bool},                        // 67
    {L"AppSelUsedInSession", true, K::Bool, V::Bool},                        // 68
    {L"ServerControlShown", true, K::Bool, V::Bool},                         // 69
    {L"VideoCamIsPresent", false, K::Bool, V::Bool},                         // 70
    {L"SpeakersPresent", false, K::Bool, V::Bool},                           // 71
    {L"MicrophonePresent", false, K::Bool, V::Bool},                         // 72
    {L"MultiUserSupport", false, K::Bool, V::Bool},                          // 73
    {L"ListenOnPort443", false, K::Bool, V::Bool},                           // 74
    {L"ReconnectsPerformed", true, K::Short, V::Unsigned},                   // 75
    {L"EndSessionReason", true, K::Byte, V::Unsigned},                       // 76
    {L"SessionGracefullyClosed", true, K::Bool, V::Bool},                    // 77
    {L"LockWorkStation", true, K::Bool, V::Bool},                            // 78
    {L"ListenPort80Deactivated", false, K::Bool, V::Bool},                   // 79
    {L"DragNDropFiletransfer", true, K::Bool, V::Bool},                      // 80
    {L"AddPartnerButtonUsed", false, K::Bool, V::Bool},                      // 81
    {L"KAConnectionMode", false, K::Byte, V::Unsigned},                      // 82
    {L"ZNPWithAccount", false, K::Bool, V::Bool},                            // 83
    {L"ZNPWithDisclamer", false, K::Bool, V::Bool},                          // 84
    {L"BlackWhitelistAccounts", false, K::Bool, V::Bool},                    // 85
    {L"MonitorDriverInstalled", false, K::Bool, V::Bool},                    // 86
    {L"OptionsPasswordSafe", false, K::Bool, V::Bool},                       // 87
    {L"ProxyFoundInPAC", false, K::Bool, V::Bool},                           // 88
    {L"ChatToMachineDisabled", false, K::Bool, V::Bool},                     // 89
    {L"ChatToMachineUsed", false, K::Bool, V::Bool},                         // 90
    {L"RemoteRebootReconnect", true, K::Bool, V::Bool},                      // 91
    {L"RemoteAccessWizardUsed", false, K::Bool, V::Bool},                    // 92
    {L"RemoteAccessWizardAccountCreated", false, K::Bool, V::Bool},          // 93
    {L"RemoteAccessWizardAccountCreatedVia", false, K::Byte, V::Unsigned},   // 94
    {L"RemoteAccessWizardAddedComputerToAccount", false, K::Bool, V::Bool},  // 95
    {L"PreferredConnectionMode", false, K::Byte, V::Unsigned},               // 96
    {L"UseOldPresentationMode", false, K::Bool, V::Bool},                    // 97
    {L"UDPLocalNAT", true, K::Byte, V::Unsigned},                            // 98
    {L"UDPRemoteNAT", true, K::Byte, V::Unsigned},                           // 99
    {L"UDPPingVersion", true, K::Byte, V::Unsigned},                         // 100
    {L"UDPExternalPort", true, K::Short, V::Unsigned},                       // 101
    {L"LocalScreenWidth", false, K::Short, V::Unsigned},                     // 102
    {L"LocalScreenHeight", false, K::Short, V::Unsigned},                    // 103
    {L"AndroidModel", false, K::Text1000, V::Text},                          // 104
    {L"UseUDP", true, K::Bool, V::Bool},                                     // 105
    {L"UDPoverLAN", true, K::Bool, V::Bool},                                 // 106
    {L"BandWidth", true, K::Int, V::Signed},                                 // 107
    {L"Latency", true, K::Short, V::Signed},                                 // 108
    {L"Platform", false, K::Text10, V::Text},                                // 109
    {L"RDPSession", true, K::Bool, V::Bool},                                 // 110
    {L"OSType", false, K::Byte, V::Unsigned},                                // 111
    {L"UDPHeartbeatLost", true, K::Bool, V::Bool},                           // 112
    {L"PassiveConnectionType", true, K::Byte, V::Unsigned},                  // 113
    {L"PresAutostart", false, K::Bool, V::Bool},                             // 114
    {L"MachineIdentifier", true, K::Text1000, V::None},                      // 115
    {L"MaxUDPPunches", true, K::Byte, V::Unsigned},                          // 116
    {L"ScamBlockerResult", true, K::Byte, V::Unsigned},                      // 117
    {L"SendFileNumberOfFiles", true, K::Int, V::Unsigned},                   // 118
    {L"ClientTabsEnabled", false, K::Bool, V::Bool},                         // 119
    {L"SdkSupportedAppIdentifier", true, K::Text1000, V::Text},              // 120
    {L"SdkToken", true, K::Text1000, V::Text},                               // 121
    {L"SupporterAccountId", true, K::Int, V::Unsigned},                      // 122
    {L"SdkVendorIdentifier", true, K::Text1000, V::Text},                    // 123
    {L"UdpReestablishmentAttempts", true, K::Byte, V::Signed},               // 124
    {L"UdpToRouterStatus", true, K::Byte, V::Unsigned},                      // 125
    {L"RouterActiveDuration", true, K::Int, V::Unsigned},                    // 126
    {L"UdpActiveDuration", true, K::Int, V::Unsigned},                       // 127
    {L"UdpToRouterActiveDuration", true, K::Int, V::Unsigned},               // 128
}};

// Handles fields that need no check beyond the type. Accepted is named by the caller and must be
// exactly one of the variant's alternatives, or std::get_if doesn't compile; Setter comes last
// because a lambda's type can't be written out and has to be deduced. The setter runs before this
// returns, so its by-reference capture of the message can't outlive the message. No range is
// tested here: a number reaches the generated setter as 64 bits, and any narrowing happens in that
// call.
template <class Accepted, class Setter>
StatisticFieldResult Plain(const StatisticMessageValue& value, Setter set) {
  // std::get_if yields a pointer into the variant, or null when another alternative is active. It
  // never converts: an unsigned 5 offered to a field that accepts signed values gives null,
  // although the number would fit.
  const Accepted* held = std::get_if<Accepted>(&value);
  // Leaving before the setter runs keeps whatever the field held earlier, including its presence
  // bit.
  if (!held) return StatisticFieldResult::WrongType;
  set(*held);
  // Reached only after the setter has run, so Set means the message was written, even if the new
  // value equals the old one.
  return StatisticFieldResult::Set;
}

// An enum field: the value's low 32 bits, taken as a signed number, must lie
// in the enum's value set.
template <class Accepted, class Enum, class Setter>
StatisticFieldResult InEnum(const StatisticMessageValue& value, bool (*isValid)(int), Setter set) {
  // The type test comes first, since the number can be read only from the active alternative.
  // Accepted has to be an integer alternative here: text would not survive the casts below.
  const Accepted* held = std::get_if<Accepted>(&value);
  // A wrong alternative is reported as such even if its number would also fall outside the enum,
  // so WrongType takes precedence over OutsideEnum.
  if (!held) return StatisticFieldResult::WrongType;
  // Going through unsigned types makes the cut to 32 bits well defined for signed and unsigned
  // input alike. A signed -1 becomes 64 one bits, then 4294967295, then -1 again, so negative enum
  // numbers survive. An unsigned 4294967299 (2^32 + 3) loses its upper half and is tested as 3.
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*held)));
  // Tested before the cast to Enum, so the setter receives only numbers the generated check
  // accepts. The same low value is tested and stored; testing one and storing the other would let
  // the two differ for input wider than 32 bits.
  if (!isValid(low)) return StatisticFieldResult::OutsideEnum;
  set(static_cast<Enum>(low));
  // The field now holds the low 32 bits as an enum value, which for wide input is not the full
  // number that was offered.
  return StatisticFieldResult::Set;
}

}  // namespace

// The row lives in a constant table with static storage, so the pointer stays valid for the whole
// run and must not be freed. Callers have to test for null before reading name, scope or kind. A
// row doesn't imply a message field: key 115 is found here, yet SetStatisticField answers NoField
// for it.
const StatisticKey* FindStatisticKey(std::int32_t key) {
  // The sign is tested before the cast below, because -1 turned into std::size_t would be a huge
  // index. With a count of 129, key 128 passes and 129 gives null.
  if (key < 0 || key >= kStatisticKeyCount) return nullptr;
  // The cast can't change the number, as the key is now known to lie in 0 to 128.
  return &kStatisticKeyTable[static_cast<std::size_t>(key)];
}

// The key picks one case, which fixes the accepted alternative, the optional enum check and the
// setter. At most one field is written per call, and a second call for the same key overwrites the
// first. The table isn't consulted, so a row's field column and its case must be kept in agreement
// by hand: Unsigned goes with U, Signed with S, Text with T, Bool with bool. Nor does the table
// mark enum fields; only the use of InEnum below does. A new key with a field thus needs both a
// row and a case.
StatisticFieldResult SetStatisticField(oxstatisticsevents::SessionStatistics& message, std::int32_t key,
                                       const StatisticMessageValue& value) {
  namespace ev = oxstatisticsevents;
  using U = std::uint64_t;
  using S = std::int64_t;
  using T = std::string;
  // An alias, not a copy: the lambdas capture it by reference, so their setters change the
  // caller's message.
  auto& m = message;
  // The case labels are table positions. Because each case calls its own generated setter, a wrong
  // label would compile and write another key's field whenever the value types happen to match.
  switch (key) {
    // With key 0 and an unsigned 7, Plain finds the U alternative, passes 7 to the lambda, and the
    // answer is Set. A signed 7 gives WrongType and leaves the field as it was.
    case 0:
      return Plain<U>(value, [&](U v) { m.set_actionid(v); });
    case 1:
      return Plain<U>(value, [&](U v) { m.set_wendrakeid(v); });
    case 2:
      return Plain<U>(value, [&](U v) { m.set_versionmajor(v); });
    case 3:
      return Plain<U>(value, [&](U v) { m.set_versionminor(v); });
    case 4:
      return Plain<U>(value, [&](U v) { m.set_versionbuild(v); });
    // First of the enum fields. Its row says Byte and Unsigned, just like the plain number of key
    // 3, so the table alone doesn't show that values can be refused with OutsideEnum.
    case 5:
      return InEnum<U, ev::ModuleEnum>(value, &ev::ModuleEnum_IsValid, [&](ev::ModuleEnum v) { m.set_module(v); });
    case 6:
      return Plain<U>(value, [&](U v) { m.set_licensetype(v); });
    // The lambda takes its string by value, so the text is copied out of the constant variant and
    // the caller's value stays intact. It has to be UTF-8 already, because nothing converts it on
    // the way. The ten-character limit of the row's kind is not applied at this point.
    case 7:
      return Plain<T>(value, [&](T v) { m.set_oxlanguage(v); });
    case 8:
      return Plain<T>(value, [&](T v) { m.set_windowslanguage(v); });
    case 9:
      return Plain<T>(value, [&](T v) { m.set_windowscountry(v); });
    // An enum although its row's kind is Int; the other enum keys are of kind Byte. The kind is
    // therefore no guide to which helper a key needs.
    case 10:
      return InEnum<U, ev::WindowsVersionEnum>(value, &ev::WindowsVersionEnum_IsValid,
                                               [&](ev::WindowsVersionEnum v) { m.set_windowsversion(v); });
    // Flags need a real bool in the variant. A flag offered as the unsigned number 1 is refused
    // with WrongType, even though the kind Bool describes its values as 0 and 1.
    case 11:
      return Plain<bool>(value, [&](bool v) { m.set_userisadministrator(v); });
    case 12:
      return Plain<U>(value, [&](U v) { m.set_numberofmonitors(v); });
    case 13:
      return Plain<bool>(value, [&](bool v) { m.set_vpninstalled(v); });
    case 14:
      return Plain<bool>(value, [&](bool v) { m.set_listenonport80(v); });
    case 15:
      return Plain<bool>(value, [&](bool v) { m.set_listenonport5938(v); });
    // The one enum field that takes the signed alternative, matching Signed in its row. An
    // unsigned value is refused with WrongType before the enum is looked at, and a signed -1
    // reaches the enum check as -1.
    case 16:
      return InEnum<S, ev::ProxySettingsEnum>(value, &ev::ProxySettingsEnum_IsValid,
                                              [&](ev::ProxySettingsEnum v) { m.set_proxysettings(v); });
    case 17:
      return Plain<bool>(value, [&](bool v) { m.set_buddylistloggedin(v); });
    case 18:
      return Plain<bool>(value, [&](bool v) { m.set_buddylistautologin(v); });
    case 19:
      return Plain<bool>(value, [&](bool v) { m.set_autostartasservice(v); });
    case 20:
      return Plain<bool>(value, [&](bool v) { m.set_mimimizetotray(v); });
    case 21:
      return Plain<bool>(value, [&](bool v) { m.set_permanentpassword(v); });
    // Unlike the flag just above, this is a graded value, so it goes through the enum check.
    case 22:
      return InEnum<U, ev::PasswordStrengthEnum>(value, &ev::PasswordStrengthEnum_IsValid,
                                                 [&](ev::PasswordStrengthEnum v) { m.set_passwordstrength(v); });
    case 23:
      return Plain<bool>(value, [&](bool v) { m.set_optionsonlyadmin(v); });
    case 24:
      return Plain<bool>(value, [&](bool v) { m.set_buddychatused(v); });
    case 25:
      return Plain<bool>(value, [&](bool v) { m.set_blacklistused(v); });
    case 26:
      return Plain<bool>(value, [&](bool v) { m.set_whitelistused(v); });
    case 27:
      return Plain<bool>(value, [&](bool v) { m.set_quickbuttondisabled(v); });
    // Shares its enum with key 29, so both accept the same set of numbers. Only the setter tells
    // the two apart.
    case 28:
      return InEnum<U, ev::AccessControlEnum>(value, &ev::AccessControlEnum_IsValid,
                                              [&](ev::AccessControlEnum v) { m.set_accesscontroloutgoing(v); });
    case 29:
      return InEnum<U, ev::AccessControlEnum>(value, &ev::AccessControlEnum_IsValid,
                                              [&](ev::AccessControlEnum v) { m.set_accesscontrolincoming(v); });
    case 30:
      return Plain<bool>(value, [&](bool v) { m.set_displaynameused(v); });
    case 31:
      return Plain<bool>(value, [&](bool v) { m.set_aliasesforids(v); });
    case 32:
      return InEnum<U, ev::SessionTypeEnum>(value, &ev::SessionTypeEnum_IsValid,
                                            [&](ev::SessionTypeEnum v) { m.set_sessiontype(v); });
    // Checked against the same enum as key 32, despite the different key name. Key 113, whose name
    // also speaks of a connection type, uses ConnectionModeEnum instead, so a number valid for one
    // need not be valid for the other.
    case 33:
      return InEnum<U, ev::SessionTypeEnum>(value, &ev::SessionTypeEnum_IsValid,
                                            [&](ev::SessionTypeEnum v) { m.set_connectiontype(v); });
    // Signed, so negative numbers can be offered. The duration that follows in key 35 is unsigned:
    // a caller handling both must build a different alternative for each.
    case 34:
      return Plain<S>(value, [&](S v) { m.set_timeoutsecs(v); });
    case 35:
      return Plain<U>(value, [&](U v) { m.set_connectionduration(v); });
    case 36:
      return Plain<bool>(value, [&](bool v) { m.set_connectionsmartaccess(v); });
    case 37:
      return Plain<bool>(value, [&](bool v) { m.set_connectionquickbutton(v); });
    case 38:
      return Plain<bool>(value, [&](bool v) { m.set_vpnused(v); });
    case 39:
      return Plain<bool>(value, [&](bool v) { m.set_sessionrecorded(v); });
    case 40:
      return Plain<bool>(value, [&](bool v) { m.set_sessionchatused(v); });
    case 41:
      return Plain<bool>(value, [&](bool v) { m.set_whiteboardused(v); });
    case 42:
      return Plain<bool>(value, [&](bool v) { m.set_ctrlaltdelused(v); });
    case 43:
      return Plain<bool>(value, [&](bool v) { m.set_remotesysteminfoused(v); });
    case 44:
      return Plain<bool>(value, [&](bool v) { m.set_remoteresolutionchanged(v); });
    case 45:
      return Plain<bool>(value, [&](bool v) { m.set_remoterebootused(v); });
    case 46:
      return Plain<bool>(value, [&](bool v) { m.set_remotelogoffused(v); });
    case 47:
      return Plain<bool>(value, [&](bool v) { m.set_remoteupdateused(v); });
    case 48:
      return Plain<bool>(value, [&](bool v) { m.set_remotesaferebootused(v); });
    case 49:
      return Plain<bool>(value, [&](bool v) { m.set_directionwaschanged(v); });
    case 50:
      return Plain<bool>(value, [&](bool v) { m.set_filetransferused(v); });
    case 51:
      return Plain<bool>(value, [&](bool v) { m.set_presentationpaused(v); });
    // A plain count despite its kind Byte, which many enum keys share; it is passed on with no
    // value set to satisfy.
    case 52:
      return Plain<U>(value, [&](U v) { m.set_concurrentrcsessions(v); });
    case 53:
      return Plain<U>(value, [&](U v) { m.set_concurrentprsessions(v); });
    case 54:
      return Plain<bool>(value, [&](bool v) { m.set_iswebconnector(v); });
    case 55:
      return Plain<bool>(value, [&](bool v) { m.set_singlewindowselected(v); });
    case 56:
      return Plain<bool>(value, [&](bool v) { m.set_windowsauthused(v); });
    // Quality mode and the client scaling of key 58 have separate enums, so their numbers are
    // checked independently.
    case 57:
      return InEnum<U, ev::QualityModeEnum>(value, &ev::QualityModeEnum_IsValid,
                                            [&](ev::QualityModeEnum v) { m.set_qualitymode(v); });
    case 58:
      return InEnum<U, ev::ClientScalingEnum>(value, &ev::ClientScalingEnum_IsValid,
                                              [&](ev::ClientScalingEnum v) { m.set_clientscaling(v); });
    case 59:
      return Plain<bool>(value, [&](bool v) { m.set_amazondemo(v); });
    case 60:
      return Plain<bool>(value, [&](bool v) { m.set_enableinputinpres(v); });
    case 61:
      return Plain<bool>(value, [&](bool v) { m.set_desktopnotavailable(v); });
    case 62:
      return Plain<bool>(value, [&](bool v) { m.set_connectdeniedinvisible(v); });
    case 63:
      return Plain<bool>(value, [&](bool v) { m.set_connectdeniedwrongversion(v); });
    case 64:
      return Plain<bool>(value, [&](bool v) { m.set_voipsent(v); });
    case 65:
      return Plain<bool>(value, [&](bool v) { m.set_videosent(v); });
    case 66:
      return Plain<bool>(value, [&](bool v) { m.set_telconpinrequest(v); });
    case 67:
      return Plain<bool>(value, [&](bool v) { m.set_appselsetinoptions(v); });
    case 68:
      return Plain<bool>(value, [&](bool v) { m.set_appselusedinsession(v); });
    case 69:
      return Plain<bool>(value, [&](bool v) { m.set_servercontrolshown(v); });
    case 70:
      return Plain<bool>(value, [&](bool v) { m.set_videocamispresent(v); });
    case 71:
      return Plain<bool>(value, [&](bool v) { m.set_speakerspresent(v); });
    case 72:
      return Plain<bool>(value, [&](bool v) { m.set_microphonepresent(v); });
    case 73:
      return Plain<bool>(value, [&](bool v) { m.set_multiusersupport(v); });
    case 74:
      return Plain<bool>(value, [&](bool v) { m.set_listenonport443(v); });
    // A reason number the enum doesn't list yields OutsideEnum, and the field keeps its earlier
    // state. New reasons must therefore be in the message's enum before they can be recorded here.
    case 75:
      return Plain<U>(value, [&](U v) { m.set_reconnectsperformed(v); });
    case 76:
      return InEnum<U, ev::EndSessionReasonEnum>(value, &ev::EndSessionReasonEnum_IsValid,
                                                 [&](ev::EndSessionReasonEnum v) { m.set_endsessionreason(v); });
    case 77:
      return Plain<bool>(value, [&](bool v) { m.set_sessiongracefullyclosed(v); });
    case 78:
      return Plain<bool>(value, [&](bool v) { m.set_lockworkstation(v); });
    case 79:
      return Plain<bool>(value, [&](bool v) { m.set_listenport80deactivated(v); });
    case 80:
      return Plain<bool>(value, [&](bool v) { m.set_dragndropfiletransfer(v); });
    case 81:
      return Plain<bool>(value, [&](bool v) { m.set_addpartnerbuttonused(v); });
    // Uses the same enum as key 113. The preferred mode of key 96 has an enum of its own, so a
    // value must not be assumed to fit both.
    case 82:
      return InEnum<U, ev::ConnectionModeEnum>(value, &ev::ConnectionModeEnum_IsValid,
                                               [&](ev::ConnectionModeEnum v) { m.set_kaconnectionmode(v); });
    case 83:
      return Plain<bool>(value, [&](bool v) { m.set_znpwithaccount(v); });
    case 84:
      return Plain<bool>(value, [&](bool v) { m.set_znpwithdisclamer(v); });
    case 85:
      return Plain<bool>(value, [&](bool v) { m.set_blackwhitelistaccounts(v); });
    case 86:
      return Plain<bool>(value, [&](bool v) { m.set_monitordriverinstalled(v); });
    case 87:
      return Plain<bool>(value, [&](bool v) { m.set_optionspasswordsafe(v); });
    case 88:
      return Plain<bool>(value, [&](bool v) { m.set_proxyfoundinpac(v); });
    case 89:
      return Plain<bool>(value, [&](bool v) { m.set_chattomachinedisabled(v); });
    case 90:
      return Plain<bool>(value, [&](bool v) { m.set_chattomachineused(v); });
    case 91:
      return Plain<bool>(value, [&](bool v) { m.set_remoterebootreconnect(v); });
    case 92:
      return Plain<bool>(value, [&](bool v) { m.set_remoteaccesswizardused(v); });
    case 93:
      return Plain<bool>(value, [&](bool v) { m.set_remoteaccesswizardaccountcreated(v); });
    // The enum beside the flag of key 93. The two are set by separate calls and nothing here ties
    // them together, so one can be present without the other.
    case 94:
      return InEnum<U, ev::RemoteAccessWizardAccountCreatedViaEnum>(
          value, &ev::RemoteAccessWizardAccountCreatedViaEnum_IsValid,
          [&](ev::RemoteAccessWizardAccountCreatedViaEnum v) { m.set_remoteaccesswizardaccountcreatedvia(v); });
    case 95:
      return Plain<bool>(value, [&](bool v) { m.set_remoteaccesswizardaddedcomputertoaccount(v); });
    case 96:
      return InEnum<U, ev::PreferredConnectionModeEnum>(
          value, &ev::PreferredConnectionModeEnum_IsValid,
          [&](ev::PreferredConnectionModeEnum v) { m.set_preferredconnectionmode(v); });
    case 97:
      return Plain<bool>(value, [&](bool v) { m.set_useoldpresentationmode(v); });
    // Keys 98 to 103 all go through the plain unsigned path, so the NAT values are stored as
    // numbers without an enum check.
    case 98:
      return Plain<U>(value, [&](U v) { m.set_udplocalnat(v); });
    case 99:
      return Plain<U>(value, [&](U v) { m.set_udpremotenat(v); });
    case 100:
      return Plain<U>(value, [&](U v) { m.set_udppingversion(v); });
    case 101:
      return Plain<U>(value, [&](U v) { m.set_udpexternalport(v); });
    case 102:
      return Plain<U>(value, [&](U v) { m.set_localscreenwidth(v); });
    case 103:
      return Plain<U>(value, [&](U v) { m.set_localscreenheight(v); });
    // Text again, between numeric and flag keys: the row's Text1000 differs from the Text10 of key
    // 7 only in its limit, and the path through Plain is the same.
    case 104:
      return Plain<T>(value, [&](T v) { m.set_androidmodel(v); });
    case 105:
      return Plain<bool>(value, [&](bool v) { m.set_useudp(v); });
    case 106:
      return Plain<bool>(value, [&](bool v) { m.set_udpoverlan(v); });
    // Bandwidth and the latency of key 108 take the signed alternative although their kinds
    // differ, Int and Short. An unsigned measurement has to be turned into a signed one by the
    // caller first.
    case 107:
      return Plain<S>(value, [&](S v) { m.set_bandwidth(v); });
    case 108:
      return Plain<S>(value, [&](S v) { m.set_latency(v); });
    case 109:
      return Plain<T>(value, [&](T v) { m.set_platform(v); });
    case 110:
      return Plain<bool>(value, [&](bool v) { m.set_rdpsession(v); });
    // The operating system type is an enum number, while the platform of key 109 is free text, so
    // the two can't be offered in the same form.
    case 111:
      return InEnum<U, ev::OSTypeEnum>(value, &ev::OSTypeEnum_IsValid, [&](ev::OSTypeEnum v) { m.set_ostype(v); });
    case 112:
      return Plain<bool>(value, [&](bool v) { m.set_udpheartbeatlost(v); });
    // Takes ConnectionModeEnum like key 82, not the SessionTypeEnum of key 33.
    case 113:
      return InEnum<U, ev::ConnectionModeEnum>(value, &ev::ConnectionModeEnum_IsValid,
                                               [&](ev::ConnectionModeEnum v) { m.set_passiveconnectiontype(v); });
    case 114:
      return Plain<bool>(value, [&](bool v) { m.set_presautostart(v); });
    // The labels jump from 114 to 116 because key 115 has no message field. It falls to the
    // default and gets NoField whatever value is offered, in line with None in its row.
    case 116:
      return Plain<U>(value, [&](U v) { m.set_maxudppunches(v); });
    case 117:
      return InEnum<U, ev::ScamBlockerResultEnum>(value, &ev::ScamBlockerResultEnum_IsValid,
                                                  [&](ev::ScamBlockerResultEnum v) { m.set_scamblockerresult(v); });
    case 118:
      return Plain<U>(value, [&](U v) { m.set_sendfilenumberoffiles(v); });
    case 119:
      return Plain<bool>(value, [&](bool v) { m.set_clienttabsenabled(v); });
    case 120:
      return Plain<T>(value, [&](T v) { m.set_sdksupportedappidentifier(v); });
    case 121:
      return Plain<T>(value, [&](T v) { m.set_sdktoken(v); });
    // An account number travels as an unsigned integer, unlike the text identifiers of keys 120,
    // 121 and 123 around it.
    case 122:
      return Plain<U>(value, [&](U v) { m.set_supporteraccountid(v); });
    case 123:
      return Plain<T>(value, [&](T v) { m.set_sdkvendoridentifier(v); });
    // Signed although its kind is Byte: three attempts must arrive as a signed 3, because an
    // unsigned 3 is answered with WrongType.
    case 124:
      return Plain<S>(value, [&](S v) { m.set_udpreestablishmentattempts(v); });
    // A status with an enum check, whereas the three durations after it are plain unsigned
    // numbers.
    case 125:
      return InEnum<U, ev::UdpToRouterStatusEnum>(value, &ev::UdpToRouterStatusEnum_IsValid,
                                                  [&](ev::UdpToRouterStatusEnum v) { m.set_udptorouterstatus(v); });
    case 126:
      return Plain<U>(value, [&](U v) { m.set_routeractiveduration(v); });
    case 127:
      return Plain<U>(value, [&](U v) { m.set_udpactiveduration(v); });
    case 128:
      return Plain<U>(value, [&](U v) { m.set_udptorouteractiveduration(v); });
    // Catches key 115, negative keys and keys from 129 upwards without looking at the value. A
    // table row added without a case also ends here, so the omission shows up only as NoField at
    // run time, not as a compile error.
    default:
      return StatisticFieldResult::NoField;
  }
}

}  // namespace oxnetwork
