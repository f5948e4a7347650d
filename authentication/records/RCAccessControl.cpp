/*
 * Keeps a partner's access rights as one number per item and fills, combines, transfers and prints
 * them. A type number picks a preset row, which ApplyPreset copies into the fields; StoredItem
 * then leads from an item number to its field for lookup, combining and the command code. Both
 * command directions walk kWireOrder and find parameter ids through the table the caller passes.
 * Only the reader exchanges the mirrored pairs, so the writer sends the profile as its own side
 * sees it.
 */
#include "authentication/records/RCAccessControl.h"

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"

#include <algorithm>
#include <boost/format.hpp>

namespace oxclientbase {
namespace {

// Preset rows of the types 0 to 10, in item order FT, RC, ADRI, SS, CRO, VPN,
// APVD, SMF, SFWM, PORP, POMP.
constexpr std::int32_t kPresets[11][11] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // FullAccess
    {1, 1, 1, 0, 1, 1, 1, 0, 0, 1, 1},  // ConfirmAll
    {2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2},  // ViewAndShow
    {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},  // Custom
    {2, 1, 0, 1, 2, 2, 0, 2, 2, 2, 2},  // Presentation
    {0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},  // FileTransferFullAccess
    {1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},  // FileTransferConfirmAll
    {2, 2, 2, 2, 2, 0, 2, 2, 2, 2, 2},  // VPNFullAccess
    {2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2},  // VPNConfirmAll
    {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},  // Undefined
    {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},  // DenyAccess
};

// Items in the order in which the commands are read and written.
constexpr std::int32_t kWireOrder[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 12, 11};

// Pairs an English text with the id of its user interface text; an empty id means that there is
// none.
struct TypeText {
  const wchar_t* text;
  const wchar_t* textId;
};

// Indexed directly by the type number, so the rows must stay in the order of AccessControlType.
constexpr TypeText kTypeTexts[11] = {
    {L"Full Access", L"IDS_ACCESS_CONTROLTYPE_FULLACCESS"},
    {L"Confirm all", L"IDS_ACCESS_CONTROLTYPE_CONFIRMALL"},
    {L"View and show", L"IDS_ACCESS_CONTROLTYPE_VIEWANDSHOW"},
    {L"Custom settings", L"IDS_ACCESS_CUSTOM"},
    {L"Presentation", L"IDS_ACCESS_PRESENTATION"},
    {L"File transfer full access", L"IDS_ACCESS_CONTROLTYPE_FTFULLACCESS"},
    {L"File transfer confirm all", L"IDS_ACCESS_CONTROLTYPE_FTCONFIRMALL"},
    {L"VPN full access", L"IDS_ACCESS_CONTROLTYPE_VPNFULLACCESS"},
    {L"VPN confirm all", L"IDS_ACCESS_CONTROLTYPE_VPNCONFIRMALL"},
    {L"Undefined access control type", L""},
    {L"Deny access", L""},
};

// Indexed by WhatAccess, including the unstored items 7 and 10, so that the numbers after them
// still hit their own rows.
constexpr TypeText kItemTexts[13] = {
    {L"File transfer access", L"IDS_ACCESS_FILETRANSFERACCESS"},
    {L"Remote control access", L"IDS_ACCESS_REMOTECONTROLACCESS"},
    {L"Disable remote input", L"IDS_ACCESS_DISABLEREMOTEINPUT"},
    {L"Change sides allowed", L"IDS_ACCESS_CHANGESIDESALLOWED"},
    {L"Control remote OX", L"IDS_ACCESS_CONTROLREMOTEOX"},
    {L"Allow VPN", L"IDS_ACCESS_ALLOWVPN"},
    {L"Allow partner to view desktop", L"IDS_ACCESS_ALLOWPARTNERVIEWDESKTOP"},
    {L"Allow presenter handover", L""},
    {L"Share my files", L""},
    {L"Share files with me", L""},
    {L"Change direction ask network only", L""},
    {L"Print on remote printer", L"IDS_ACCESS_PRINTONREMOTEPRINTER_CLIENT"},
    {L"Print on my printer", L"IDS_ACCESS_PRINTONMYPRINTER_SERVER"},
};

// Indexed by the access value: 0 allowed, 1 after confirmation, 2 denied.
constexpr TypeText kValueTexts[3] = {
    {L"Allowed", L"IDS_ACCESS_FULLACCESS"},
    {L"After confirmation", L"IDS_ACCESS_CONFIRMALL"},
    {L"Denied", L"IDS_ACCESS_DENYALL"},
};

}  // namespace

RCAccessControl::RCAccessControl(std::int32_t accessControlType) : m_type(accessControlType) {
  ApplyPreset(accessControlType);
}

// Replaces the whole profile, start flag included. The type is stored as given even when it has no
// row: 42 leaves m_type at 42 with the items of DenyAccess, so the type alone does not tell that
// the fallback was used.
void RCAccessControl::ApplyPreset(std::int32_t accessControlType) {
  m_type = accessControlType;
  m_disableRemoteInputAtStart = false;
  // The range check keeps the index inside the 11 rows; a negative or too large type falls back to
  // the all-denied row.
  const std::int32_t* row =
      (accessControlType >= 0 && accessControlType <= DenyAccess) ? kPresets[accessControlType] : kPresets[DenyAccess];
  // Columns equal item numbers only up to 6. Item 7 has no column, so columns 7 and 8 are items 8
  // and 9, and as item 10 has none either, columns 9 and 10 are items 11 and 12. For Presentation,
  // row[1] is 1 (remote control after confirmation) and row[6] is 0 (viewing allowed).
  m_fileTransfer = row[0];
  m_remoteControl = row[1];
  m_allowDisableRemoteInput = row[2];
  m_switchSides = row[3];
  m_controlRemoteOX = row[4];
  m_allowVPN = row[5];
  m_allowPartnerViewDesktop = row[6];
  m_shareMyFiles = row[7];
  m_shareFilesWithMe = row[8];
  m_printOnRemotePrinters = row[9];
  m_printOnMyPrinters = row[10];
}

// The one mapping from item number to field. A new stored item needs a case here before it enters
// kWireOrder, because the loops over that list dereference the result without a null check.
const std::int32_t* RCAccessControl::StoredItem(std::int32_t whatAccess) const {
  switch (whatAccess) {
    case FileTransfer: return &m_fileTransfer;
    case RemoteControl: return &m_remoteControl;
    case AllowDisableRemoteInput: return &m_allowDisableRemoteInput;
    case SwitchSides: return &m_switchSides;
    case ControlRemoteOX: return &m_controlRemoteOX;
    case AllowVPN: return &m_allowVPN;
    case AllowPartnerViewDesktop: return &m_allowPartnerViewDesktop;
    case ShareMyFiles: return &m_shareMyFiles;
    case ShareFilesWithMe: return &m_shareFilesWithMe;
    case PrintOnRemotePrinters: return &m_printOnRemotePrinters;
    case PrintOnMyPrinters: return &m_printOnMyPrinters;
    default: return nullptr;
  }
}

std::int32_t RCAccessControl::getAccess(std::int32_t whatAccess) const {
  // These two must be answered before the lookup: StoredItem gives null for them, and they would
  // be logged as unknown items.
  if (whatAccess == AllowPresenterHandover || whatAccess == ChangeDirectionAskNetworkOnly) return Denied;
  if (const std::int32_t* item = StoredItem(whatAccess)) return *item;
  oxhelper::LogFormatted(boost::wformat(L"RCAccessControl::setAccess: Unknown WhatAccess %1%") % whatAccess, 300);
  return Denied;
}

// Works because a larger value is stricter. ConfirmAll with Presentation gives file transfer
// max(1, 2) = 2, remote control max(1, 1) = 1 and switching sides max(0, 1) = 1. The result is
// Custom, since such a mix need not match a preset, and the start flags of both inputs are
// dropped.
RCAccessControl RCAccessControl::CombineMostRestrictive(const RCAccessControl& first, const RCAccessControl& second) {
  RCAccessControl result(Custom);
  for (std::int32_t what : kWireOrder) {
    const std::int32_t a = *first.StoredItem(what);
    const std::int32_t b = *second.StoredItem(what);
    *result.StoredItem(what) = std::max(a, b);
  }
  return result;
}

// A linear search is enough for 11 entries; the first match wins if an item were listed twice.
std::optional<std::uint8_t> RCAccessControl::TryGetParameterID(const AccessParameterTable& table,
                                                              std::int32_t whatAccess) {
  for (const auto& [item, parameterId] : table.entries)
    if (item == whatAccess) return parameterId;
  oxhelper::LogFormatted(boost::wformat(L"RCAccessControl::TryGetParameterID: Unknown accessControlWhat %1%") %
                             whatAccess,
                         300);
  return std::nullopt;
}

std::optional<std::int32_t> RCAccessControl::TryGetAccessParameterFromBCommand(const oxhelper::BCommand& command,
                                                                              std::uint8_t parameterId) {
  const auto [found, value] = command.GetParamInt(parameterId);
  // The first part of the result must equal 4, the size of the integer; any other size counts as
  // no data, and the value is then not used.
  if (found == sizeof(std::int32_t)) return value;
  oxhelper::LogFormatted(
      boost::wformat(L"RCAccessControl::TryGetAccessParameterFromBCommand: No data for %1%") % int{parameterId}, 70);
  return std::nullopt;
}

std::int32_t RCAccessControl::ReadFromBCommand(const oxhelper::BCommand& command, const AccessParameterTable& table,
                                               std::uint8_t typeParameterId) {
  const auto [found, type] = command.GetParamInt(typeParameterId);
  // Leaves before any field is touched. A command that really carries type 9 returns the same
  // number, but has its preset applied first.
  if (found != sizeof(std::int32_t)) return Undefined;
  if (type != Custom) {
    ApplyPreset(type);
    return type;
  }
  // Only the type changes here. Items whose parameter is missing keep the value they had before
  // the call, and so does the start flag, unlike with a preset, which overwrites everything.
  m_type = Custom;
  for (std::int32_t what : kWireOrder) {
    const auto parameterId = TryGetParameterID(table, what);
    if (!parameterId) continue;
    auto value = TryGetAccessParameterFromBCommand(command, *parameterId);
    if (!value) continue;
    if (*value < Allowed || *value > Denied) {
      // Never stored as it is: it would be combined and sent on. The preset of
      // a custom profile stands in for it.
      oxhelper::LogFormatted(boost::wformat(L"RCAccessControl::ReadFromBCommand: access value %1% of parameter %2% "
                                            L"out of range, taken as Denied") %
                                 *value % int{*parameterId},
                             300);
      value = Denied;
    }
    // What the sender shares with us is what we share with it, and the
    // sender's own printers are our remote ones.
    switch (what) {
      // Each value comes from the command and not from a field, so the exchange needs no temporary
      // copy. If the sender has ShareMyFiles 0 and ShareFilesWithMe 2, parameter 8 puts 0 into our
      // m_shareFilesWithMe and parameter 9 puts 2 into our m_shareMyFiles.
      case ShareMyFiles: m_shareFilesWithMe = *value; break;
      case ShareFilesWithMe: m_shareMyFiles = *value; break;
      case PrintOnMyPrinters: m_printOnRemotePrinters = *value; break;
      case PrintOnRemotePrinters: m_printOnMyPrinters = *value; break;
      default: *StoredItem(what) = *value; break;
    }
  }
  return Custom;
}

// Writes the mirrored items unexchanged. Swapping them here as well would cancel the exchange in
// ReadFromBCommand.
void RCAccessControl::WriteToBCommand(oxhelper::BCommand& command, const AccessParameterTable& table,
                                      std::uint8_t typeParameterId) const {
  // The type is sent for presets too, along with their items, although the reader uses the items
  // only when the type is Custom.
  command.AddParamInt(typeParameterId, m_type);
  for (std::int32_t what : kWireOrder) {
    const auto parameterId = TryGetParameterID(table, what);
    if (!parameterId) continue;
    command.AddParamInt(*parameterId, *StoredItem(what));
  }
}

// Setters do not check ranges, so a profile may hold a number without a text; the log then shows a
// visible phrase instead of an empty one.
std::wstring AccessValueToString(std::int32_t value) {
  if (value >= 0 && value <= 2) return kValueTexts[value].text;
  return L"Invalid access value";
}

std::wstring AccessValueTextId(std::int32_t value) {
  if (value >= 0 && value <= 2) return kValueTexts[value].textId;
  return {};
}

std::wstring AccessControlTypeToString(std::int32_t accessControlType) {
  if (accessControlType >= 0 && accessControlType <= 10) return kTypeTexts[accessControlType].text;
  return {};
}

std::wstring AccessControlTypeTextId(std::int32_t accessControlType) {
  if (accessControlType >= 0 && accessControlType <= 10) return kTypeTexts[accessControlType].textId;
  return {};
}

std::wstring AccessItemToString(std::int32_t whatAccess) {
  if (whatAccess >= 0 && whatAccess <= 12) return kItemTexts[whatAccess].text;
  return {};
}

std::wstring AccessItemTextId(std::int32_t whatAccess) {
  if (whatAccess >= 0 && whatAccess <= 12) return kItemTexts[whatAccess].textId;
  return {};
}

// The arguments must follow the order of the placeholders, which is neither the item order nor the
// wire order. Values go through AccessValueToString, so a number outside 0 to 2 does not break the
// line.
std::wstring RCAccessControlToString(const RCAccessControl& profile) {
  return (boost::wformat(L"RCAccessControl: RemoteControl='%1%', FileTransfer='%2%', ControlRemoteOX='%3%', "
                         L"SwitchSides='%4%', AllowDisableRemoteInput='%5%', AllowVPN='%6%', "
                         L"AllowPartnerViewDesktop='%7%', ShareMyFiles='%8%', ShareFilesWithMe='%9%', "
                         L"PrintOnMyPrinters='%10%', PrintOnRemotePrinters='%11%'") %
          AccessValueToString(profile.GetRemoteControl()) % AccessValueToString(profile.GetFileTransfer()) %
          AccessValueToString(profile.GetControlRemoteOX()) % AccessValueToString(profile.GetSwitchSides()) %
          AccessValueToString(profile.GetAllowDisableRemoteInput()) % AccessValueToString(profile.GetAllowVPN()) %
          AccessValueToString(profile.GetAllowPartnerViewDesktop()) % AccessValueToString(profile.GetShareMyFiles()) %
          AccessValueToString(profile.GetShareFilesWithMe()) % AccessValueToString(profile.GetPrintOnMyPrinters()) %
          AccessValueToString(profile.GetPrintOnRemotePrinters()))
      .str();
}

}  // namespace oxclientbase
