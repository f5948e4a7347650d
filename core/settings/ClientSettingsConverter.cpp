/*
 * Translates one policy value at a time into entries for client settings keys. Convert looks for a
 * parser by policy name; a policy without one, or whose parser yields nothing, goes on to the base
 * class with the name pairs registered in the constructor. Parsers read the variant and JSON data
 * directly and let exceptions escape, because Convert catches them and drops the whole policy. The
 * enforce flag is copied unchanged into each entry, and no conversion leaves state behind in this
 * class.
 */
#include "core/settings/ClientSettingsConverter.h"

#include <boost/format.hpp>
#include <json/value.h>

#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include "authentication/records/LenientJson.h"
#include "authentication/records/RCAccessControl.h"
#include "authentication/records/RCAccessControlFromJson.h"
#include "authentication/records/RCAccessControlSettingsBase.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/SettingsConverterPolicyNames.h"

namespace oxclientbase {

using oxhelper::SettingsConversionEntries;
using oxhelper::SettingsConversionEntry;

namespace {

namespace K = ClientSettingsKeys;
namespace policy = oxhelper::policy;
namespace bwl = oxhelper::policyfield::blackwhitelist;
namespace wol = oxhelper::policyfield::wakeonlan;

constexpr int kConverterLogLevelError = 300;

// Copies char by char without decoding, which is right only for ASCII names.
std::wstring Widen(const char* asciiName) { return std::wstring(asciiName, asciiName + std::char_traits<char>::length(asciiName)); }

void Append(SettingsConversionEntries& out, const std::wstring& key, SettingsValue value, bool enforce) {
  out.push_back(SettingsConversionEntry{key, std::move(value), enforce});
}

// The client value of a policy code by a table of (policy value, client value);
// empty for a code the table does not hold.
template <std::size_t N>
std::optional<std::int32_t> MapCode(std::int32_t code, const std::pair<std::int32_t, std::int32_t> (&table)[N]) {
  // A linear search in which the first matching pair wins.
  for (const auto& [policyValue, clientValue] : table) {
    if (policyValue == code) return clientValue;
  }
  return std::nullopt;
}

// A variant without an int32 throws here and Convert reports it. A code missing from the table
// gives an empty list instead, which sends the policy on to the base class.
template <std::size_t N>
SettingsConversionEntries ConvertCode(const SettingsValue& value, bool enforce, const wchar_t* key,
                                      const std::pair<std::int32_t, std::int32_t> (&table)[N]) {
  SettingsConversionEntries out;
  if (const auto mapped = MapCode(std::get<std::int32_t>(value), table)) Append(out, key, *mapped, enforce);
  return out;
}

// A JSON integer of the signed kind as a 32-bit number. One outside the 32-bit
// range is an error of the whole policy (the caller logs it and converts
// nothing); it is never truncated into another number.
std::int32_t JsonInt32(const Json::Value& value) {
  // Only the lower bound can fail after IsJsonInt: -3000000000 passes that test and throws here,
  // while 3000000000 is already skipped there.
  const Json::Int64 wide = value.asInt64();
  if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max()) {
    throw std::out_of_range("JSON integer " + std::to_string(wide) + " out of the 32-bit range");
  }
  return static_cast<std::int32_t>(wide);
}

// A number of the signed-integer kind, as the classic JsonCpp reader sorts
// numbers: every negative integer, and the non-negative ones up to 2^31 - 1
// (larger ones are of the unsigned kind and skipped like any other kind).
bool IsJsonInt(const Json::Value& value) {
  // The type is tested first, so asInt64 is never asked to convert a string, an array or an
  // object.
  return value.type() == Json::intValue && value.asInt64() <= std::numeric_limits<std::int32_t>::max();
}

// The JSON object of a policy text; empty (after the log line) when the text
// does not parse or its root is not an object.
std::optional<Json::Value> ParseJsonObject(const SettingsValue& value, const wchar_t* parserName) {
  // A variant that holds no text throws, which Convert handles differently from bad JSON: the
  // exception ends the conversion, the empty optional lets the base class try.
  const std::string utf8 = oxhelper::WString2Utf8(std::get<std::wstring>(value), false);
  Json::Value root;
  // A text nested too deeply throws; Convert reports it.
  const bool parsed = oxclientbase::ParseJsonText(utf8, root);
  if (!parsed || !root.isObject()) {
    if (oxhelper::GetLogLevel() <= kConverterLogLevelError) {
      oxhelper::LogFormatted(boost::wformat(L"ClientSettingsConverter::%1%: invalid JSON, policy ignored") % parserName,
                             kConverterLogLevelError);
    }
    return std::nullopt;
  }
  return root;
}

// A list member: its elements of the wanted kind, in order, the others
// skipped; empty when the member is missing, null or not an array.
std::vector<std::wstring> ReadTextList(const Json::Value& root, const char* member) {
  std::vector<std::wstring> list;
  const Json::Value& array = root[member];
  // Const access to a missing member yields JsonCpp's null value, so this one test covers missing,
  // null and wrongly typed members.
  if (!array.isArray()) return list;
  for (const Json::Value& element : array) {
    if (element.isString()) list.push_back(oxhelper::Utf82WString(element.asString(), false));
  }
  return list;
}

// Numbers written as text are not converted here: [1, "2", 3000000000, 4] gives {1, 4}. An element
// below the 32-bit range is not skipped but throws and ends the whole policy.
std::vector<std::int32_t> ReadIntList(const Json::Value& root, const char* member) {
  std::vector<std::int32_t> list;
  const Json::Value& array = root[member];
  if (!array.isArray()) return list;
  for (const Json::Value& element : array) {
    if (IsJsonInt(element)) list.push_back(JsonInt32(element));
  }
  return list;
}

// A flag member: false when missing, its value when a JSON boolean, nothing
// for any other kind.
void AppendFlag(SettingsConversionEntries& out, const Json::Value& root, const char* member, const wchar_t* key,
                bool enforce) {
  // A member that is present but null is not missing: it is no boolean either, so it gives no
  // entry and the setting is left alone.
  if (!root.isMember(member)) {
    Append(out, key, false, enforce);
  } else if (root[member].isBool()) {
    Append(out, key, root[member].asBool(), enforce);
  }
}

}  // namespace

// Each pair ties one policy name to one client key. A policy that needs its codes checked or
// translated, or that fills several keys, has a parser in Convert instead.
ClientSettingsConverter::ClientSettingsConverter() {
  AddMapping(policy::kStartWithSystem, K::Always_Online);
  AddMapping(policy::kEnableHealthChecks, K::RemoteMonitoring_Activated);
  AddMapping(policy::kAcceptMessagesFromTrustedAccounts, K::ChatToThisMachine);
  AddMapping(policy::kHideOnlineStatus, K::HideOnlineStateOfOX);
  AddMapping(policy::kFullAccessThroughWindowsLogon, K::ACFullAccessOnLoginScreen);
  AddMapping(policy::kReportIncomingSessions, K::ReportIncomingSessions);
  AddMapping(policy::kUseUDP, K::useUDP);
  AddMapping(policy::kLogOutgoingConnections, K::LogOutgoingConnections);
  AddMapping(policy::kLogIncomingConnections, K::LogIncomingConnections);
  AddMapping(policy::kDisableOxbrindleShutdown, K::Security_Disableshutdown);
  AddMapping(policy::kChangesRequireAdmin, K::Security_Adminrights);
}

ClientSettingsConverter::~ClientSettingsConverter() = default;

SettingsConversionEntries ClientSettingsConverter::Convert(const std::wstring& policyName, const SettingsValue& value,
                                                           bool enforce) {
  using Parser = SettingsConversionEntries (*)(const SettingsValue&, bool);
  // Built once, on the first call, and shared by all converter objects. The parsers can be plain
  // function pointers because they need no object.
  static const std::pair<std::wstring, Parser> kParsers[] = {
      {Widen(policy::kPasswordStrength), &ClientSettingsConverter::ParsePasswordStrength},
      {Widen(policy::kWindowsLogon), &ClientSettingsConverter::ParseWindowsLogon},
      {Widen(policy::kBlackWhitelist), &ClientSettingsConverter::ParseBlackWhitelist},
      {Widen(policy::kCheckForNewVersion), &ClientSettingsConverter::ParseCheckForNewVersion},
      {Widen(policy::kAutoInstallNewVersions), &ClientSettingsConverter::ParseAutoInstallNewVersions},
      {Widen(policy::kWakeOnLan), &ClientSettingsConverter::ParseWakeOnLan},
      {Widen(policy::kIncomingLanConnections), &ClientSettingsConverter::ParseIncomingLanConnections},
      {Widen(policy::kAccessControlIncoming), &ClientSettingsConverter::ParseIncomingRCAccessControls},
  };

  for (const auto& [name, parser] : kParsers) {
    if (name != policyName) continue;
    try {
      SettingsConversionEntries entries = parser(value, enforce);
      // An empty list is not final: the loop ends and the base class gets the policy. Code 9 for
      // the password strength takes this way.
      if (!entries.empty()) return entries;
    } catch (const std::exception& e) {
      if (oxhelper::GetLogLevel() <= kConverterLogLevelError) {
        oxhelper::LogExceptionFormatted(boost::wformat(L"ClientSettingsConverter::Convert(%1%)") % policyName, e);
      }
      // After an exception the base class is not asked, so a value of the wrong kind or a JSON
      // integer out of range sets nothing at all.
      return {};
    }
    break;
  }
  return SettingsConverterBase::Convert(policyName, value, enforce);
}

SettingsConversionEntries ClientSettingsConverter::ParsePasswordStrength(const SettingsValue& value, bool enforce) {
  // The client codes are ordered differently from the policy codes, so the value must not be
  // passed through: policy 2 becomes 4, 3 becomes 2 and 4 becomes 3.
  static constexpr std::pair<std::int32_t, std::int32_t> kTable[] = {{0, 0}, {1, 1}, {2, 4}, {3, 2}, {4, 3}};
  return ConvertCode(value, enforce, K::Security_PasswordStrength, kTable);
}

SettingsConversionEntries ClientSettingsConverter::ParseWindowsLogon(const SettingsValue& value, bool enforce) {
  // The codes are equal on both sides; the table serves as a filter that keeps any other number
  // out of the setting.
  static constexpr std::pair<std::int32_t, std::int32_t> kTable[] = {{0, 0}, {1, 1}, {2, 2}};
  return ConvertCode(value, enforce, K::Security_WinLogin, kTable);
}

SettingsConversionEntries ClientSettingsConverter::ParseCheckForNewVersion(const SettingsValue& value, bool enforce) {
  static constexpr std::pair<std::int32_t, std::int32_t> kTable[] = {{0, 0}, {1, 1}, {2, 2}};
  return ConvertCode(value, enforce, K::UpdateCheckInterval, kTable);
}

SettingsConversionEntries ClientSettingsConverter::ParseAutoInstallNewVersions(const SettingsValue& value,
                                                                               bool enforce) {
  // Accepts 3 as well, which the table for the version check does not.
  static constexpr std::pair<std::int32_t, std::int32_t> kTable[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
  return ConvertCode(value, enforce, K::AutoUpdateMode, kTable);
}

SettingsConversionEntries ClientSettingsConverter::ParseIncomingLanConnections(const SettingsValue& value,
                                                                               bool enforce) {
  SettingsConversionEntries out;
  // One code sets two flags, and each known code writes both, so no flag keeps a value from an
  // earlier policy. Code 1 gives direct LAN on and LAN only off; an unknown code gives no entries.
  switch (std::get<std::int32_t>(value)) {
    case 0:
      Append(out, K::General_DirectLAN, false, enforce);
      Append(out, K::LanOnly, false, enforce);
      break;
    case 1:
      Append(out, K::General_DirectLAN, true, enforce);
      Append(out, K::LanOnly, false, enforce);
      break;
    case 2:
      Append(out, K::General_DirectLAN, true, enforce);
      Append(out, K::LanOnly, true, enforce);
      break;
    default:
      break;
  }
  return out;
}

SettingsConversionEntries ClientSettingsConverter::ParseBlackWhitelist(const SettingsValue& value, bool enforce) {
  SettingsConversionEntries out;
  // Text that is no JSON object returns without entries, so Convert passes the policy to the base
  // class.
  const std::optional<Json::Value> root = ParseJsonObject(value, L"ParseBlackWhitelist");
  if (!root) return out;
  // All ten lists are written even when empty, so a member left out of the policy sets its list to
  // empty. The object {} gives ten empty lists and two false flags. An integer that throws in one
  // of the ID lists discards the entries already collected.
  Append(out, K::Blacklist, ReadTextList(*root, bwl::kBlackListWendrakeIds), enforce);
  Append(out, K::BlacklistBuddy, ReadTextList(*root, bwl::kBlackListBuddyAccountNames), enforce);
  Append(out, K::BlacklistBuddyAccountID, ReadIntList(*root, bwl::kBlackListBuddyAccountIds), enforce);
  Append(out, K::BlacklistCompany, ReadTextList(*root, bwl::kBlackListBuddyCompanyNames), enforce);
  Append(out, K::BlacklistCompanyID, ReadIntList(*root, bwl::kBlackListBuddyCompanyIds), enforce);
  Append(out, K::Whitelist, ReadTextList(*root, bwl::kWhiteListWendrakeIds), enforce);
  Append(out, K::WhitelistBuddy, ReadTextList(*root, bwl::kWhiteListBuddyAccountNames), enforce);
  Append(out, K::WhitelistBuddyAccountID, ReadIntList(*root, bwl::kWhiteListBuddyAccountIds), enforce);
  Append(out, K::WhitelistCompany, ReadTextList(*root, bwl::kWhiteListBuddyCompanyNames), enforce);
  Append(out, K::WhitelistCompanyID, ReadIntList(*root, bwl::kWhiteListBuddyCompanyIds), enforce);
  AppendFlag(out, *root, bwl::kUseWhiteList, K::UseWhitelist, enforce);
  AppendFlag(out, *root, bwl::kApplyOnMeetings, K::Apply_Blacklist_Or_Whitelist_On_Meeting, enforce);
  return out;
}

SettingsConversionEntries ClientSettingsConverter::ParseWakeOnLan(const SettingsValue& value, bool enforce) {
  SettingsConversionEntries out;
  const std::optional<Json::Value> root = ParseJsonObject(value, L"ParseWakeOnLan");
  if (!root) return out;

  // The default applies only to a missing member, so {} sets the mode to 0. An explicit null is
  // returned as null, fails the integer test and gives no entry. Port and IP follow the same
  // pattern.
  const Json::Value mode = root->get(wol::kMode, Json::Value(0));
  if (IsJsonInt(mode)) Append(out, K::Wol_Mode, JsonInt32(mode), enforce);

  const Json::Value port = root->get(wol::kPort, Json::Value(0));
  if (IsJsonInt(port)) {
    // A number below the 32-bit range throws here and drops the whole policy, whereas 65536 is
    // logged below and costs only the port entry.
    const std::int32_t portNumber = JsonInt32(port);
    // 0 is "not set"; a number that is no UDP port is refused, not wrapped.
    if (portNumber >= 0 && portNumber <= 65535) {
      Append(out, K::Wol_Port, portNumber, enforce);
    } else if (oxhelper::GetLogLevel() <= kConverterLogLevelError) {
      oxhelper::LogFormatted(
          boost::wformat(L"ClientSettingsConverter::ParseWakeOnLan: Port %1% out of range, ignored") % portNumber,
          kConverterLogLevelError);
    }
  }

  const Json::Value ip = root->get(wol::kIP, Json::Value(""));
  if (ip.isString()) Append(out, K::Wol_IP, oxhelper::Utf82WString(ip.asString(), false), enforce);

  const Json::Value& neighbors = (*root)[wol::kNeighbors];
  // A missing or null member counts as an empty list and is still written, because iterating a
  // null value yields nothing. Any other kind, such as an object or a string, gives no entry.
  if (neighbors.isArray() || neighbors.isNull()) {
    std::vector<std::int32_t> list;
    for (const Json::Value& element : neighbors) {
      if (IsJsonInt(element)) {
        list.push_back(JsonInt32(element));
      } else if (element.isString()) {
        // Unlike the ID lists of ParseBlackWhitelist, neighbors may be given as text. Elements
        // that are neither integer nor string, such as true, are skipped.
        list.push_back(oxhelper::StringToInt(oxhelper::Utf82WString(element.asString(), false), 0));
      }
    }
    Append(out, K::Wol_Neighbors, std::move(list), enforce);
  }
  return out;
}

SettingsConversionEntries ClientSettingsConverter::ParseIncomingRCAccessControls(const SettingsValue& value,
                                                                                 bool enforce) {
  SettingsConversionEntries out;
  // The parser fills this full-access profile in place. When it reports failure the profile is
  // dropped, so the full-access start value never reaches the settings by that way.
  RCAccessControl profile(RCAccessControl::FullAccess);
  if (!ParseRCAccessControlJson(std::get<std::wstring>(value), profile)) return out;

  // The callback holds a reference to the local list, so it may be used only while this method
  // runs.
  oxshared::WriteAccessControlType(profile.GetAccessControlType(), [&out, enforce](const std::wstring& key,
                                                                                   std::int32_t type) {
    Append(out, key, type, enforce);
  });
  // Single permissions are written only for the custom type; for other types the type entry stands
  // alone.
  if (profile.GetAccessControlType() == RCAccessControl::Custom) {
    oxshared::WriteCustomAccessItems(profile, [&out, enforce](const std::wstring& key, const SettingsValue& item) {
      Append(out, key, item, enforce);
    });
  }
  // Incoming sessions are refused only if all three permissions are denied. With file transfer and
  // VPN denied but desktop viewing not, the entry below is true. This is computed for every access
  // type, not just the custom one.
  const bool allDenied = profile.GetFileTransfer() == RCAccessControl::Denied &&
                         profile.GetAllowPartnerViewDesktop() == RCAccessControl::Denied &&
                         profile.GetAllowVPN() == RCAccessControl::Denied;
  // Added after every successful parse, so the list is then never empty and Convert does not fall
  // back to the base class.
  Append(out, K::Security_AcceptIncoming, !allDenied, enforce);
  return out;
}

}  // namespace oxclientbase
