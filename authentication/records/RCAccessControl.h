#pragma once
// The access-control profile: for each thing a partner may do in a session (an
// access item) whether it is allowed, allowed after the local user confirms,
// or denied. A larger access value is stricter, so two profiles combine item
// by item to the larger value.
//
// Values from the settings and the setters are not range-checked: a number
// outside 0 to 2 is stored, combined and sent on as it is. Values read from a
// command are: a partner's item outside 0 to 2 is taken as Denied (level-300
// line), as the JSON reader keeps its items within 0 to 2.
//
// The profile travels in two commands with the same parameters (see
// RSCommandAccessControlHelper and OXCommandAccessControlHelper): parameter 0
// the type, 1 to 7 the items 0 to 6, 8 and 9 the sender's ShareMyFiles and
// ShareFilesWithMe, 10 and 11 the sender's PrintOnMyPrinters and
// PrintOnRemotePrinters. The reader of a custom profile exchanges the two
// mirrored pairs (what the sender shares is what the receiver is shared).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace oxhelper {
class BCommand;
}

namespace oxclientbase {

// Item number -> parameter id of the wire form.
struct AccessParameterTable {
  std::array<std::pair<std::int32_t, std::uint8_t>, 11> entries;
};

// Equal contents; items 7 and 10 have no parameter.
inline constexpr AccessParameterTable RSAccessParameterIds{
    {{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {8, 8}, {9, 9}, {12, 10}, {11, 11}}}};
inline constexpr AccessParameterTable OXAccessParameterIds{
    {{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {8, 8}, {9, 9}, {12, 10}, {11, 11}}}};

// Parameter id of the profile type in both commands.
inline constexpr std::uint8_t kAccessControlTypeParameterId = 0;

class RCAccessControl {
 public:
  enum AccessValue : std::int32_t { Allowed = 0, AfterConfirmation = 1, Denied = 2 };

  enum AccessControlType : std::int32_t {
    FullAccess = 0,
    ConfirmAll = 1,
    ViewAndShow = 2,
    Custom = 3,
    Presentation = 4,
    FileTransferFullAccess = 5,
    FileTransferConfirmAll = 6,
    VPNFullAccess = 7,
    VPNConfirmAll = 8,
    Undefined = 9,
    DenyAccess = 10,
  };

  enum WhatAccess : std::int32_t {
    FileTransfer = 0,
    RemoteControl = 1,
    AllowDisableRemoteInput = 2,
    SwitchSides = 3,
    ControlRemoteOX = 4,
    AllowVPN = 5,
    AllowPartnerViewDesktop = 6,
    AllowPresenterHandover = 7,  // not stored, always Denied
    ShareMyFiles = 8,
    ShareFilesWithMe = 9,
    ChangeDirectionAskNetworkOnly = 10,  // not stored, always Denied
    PrintOnRemotePrinters = 11,
    PrintOnMyPrinters = 12,
  };

  // Stores the type, clears the at-start flag and fills the items with the
  // type's preset (every item Denied for Custom and any type outside 0-10).
  explicit RCAccessControl(std::int32_t accessControlType);

  bool operator==(const RCAccessControl&) const = default;

  std::int32_t GetAccessControlType() const { return m_type; }
  // Replaces the type only; the items stay as they are.
  void SetAccessControlType(std::int32_t accessControlType) { m_type = accessControlType; }

  bool GetDisableRemoteInputAtStart() const { return m_disableRemoteInputAtStart; }
  // Sets the flag whatever the type.
  void SetDisableRemoteInputAtStart(bool value) { m_disableRemoteInputAtStart = value; }

  std::int32_t GetFileTransfer() const { return m_fileTransfer; }
  std::int32_t GetRemoteControl() const { return m_remoteControl; }
  std::int32_t GetAllowDisableRemoteInput() const { return m_allowDisableRemoteInput; }
  std::int32_t GetSwitchSides() const { return m_switchSides; }
  std::int32_t GetControlRemoteOX() const { return m_controlRemoteOX; }
  std::int32_t GetAllowVPN() const { return m_allowVPN; }
  std::int32_t GetAllowPartnerViewDesktop() const { return m_allowPartnerViewDesktop; }
  std::int32_t GetShareMyFiles() const { return m_shareMyFiles; }
  std::int32_t GetShareFilesWithMe() const { return m_shareFilesWithMe; }
  std::int32_t GetPrintOnMyPrinters() const { return m_printOnMyPrinters; }
  std::int32_t GetPrintOnRemotePrinters() const { return m_printOnRemotePrinters; }

  // Item setters change the item only while the type is Custom.
  void SetFileTransfer(std::int32_t value) { SetIfCustom(m_fileTransfer, value); }
  void SetRemoteControl(std::int32_t value) { SetIfCustom(m_remoteControl, value); }
  void SetAllowDisableRemoteInput(std::int32_t value) { SetIfCustom(m_allowDisableRemoteInput, value); }
  void SetSwitchSides(std::int32_t value) { SetIfCustom(m_switchSides, value); }
  void SetControlRemoteOX(std::int32_t value) { SetIfCustom(m_controlRemoteOX, value); }
  void SetAllowVPN(std::int32_t value) { SetIfCustom(m_allowVPN, value); }
  void SetAllowPartnerViewDesktop(std::int32_t value) { SetIfCustom(m_allowPartnerViewDesktop, value); }
  void SetShareMyFiles(std::int32_t value) { SetIfCustom(m_shareMyFiles, value); }
  void SetShareFilesWithMe(std::int32_t value) { SetIfCustom(m_shareFilesWithMe, value); }
  void SetPrintOnMyPrinters(std::int32_t value) { SetIfCustom(m_printOnMyPrinters, value); }
  void SetPrintOnRemotePrinters(std::int32_t value) { SetIfCustom(m_printOnRemotePrinters, value); }

  // The value of a WhatAccess item; Denied for the unstored items 7 and 10
  // and, with a level-300 line, for any unknown number.
  std::int32_t getAccess(std::int32_t whatAccess) const;

  // Type Custom, flag false, every stored item the larger of the two values.
  static RCAccessControl CombineMostRestrictive(const RCAccessControl& first, const RCAccessControl& second);

  // Reads the profile from a command: without a 4-byte type parameter returns
  // Undefined (9) and changes nothing; a Custom type keeps the flag and takes
  // every item whose parameter is present (the mirrored pairs exchanged; a
  // value outside 0 to 2 becomes Denied with a level-300 line) and returns 3;
  // any other type applies its preset and returns the type.
  std::int32_t ReadFromBCommand(const oxhelper::BCommand& command, const AccessParameterTable& table,
                                std::uint8_t typeParameterId);
  // Adds the type and all eleven items as 4-byte integers (the flag never travels).
  void WriteToBCommand(oxhelper::BCommand& command, const AccessParameterTable& table,
                       std::uint8_t typeParameterId) const;

  // The parameter id of an item; logs an item without a table entry at level 300.
  static std::optional<std::uint8_t> TryGetParameterID(const AccessParameterTable& table, std::int32_t whatAccess);
  // A 4-byte parameter's value; logs a missing one at level 70.
  static std::optional<std::int32_t> TryGetAccessParameterFromBCommand(const oxhelper::BCommand& command,
                                                                       std::uint8_t parameterId);

 private:
  void SetIfCustom(std::int32_t& item, std::int32_t value) {
    if (m_type == Custom) item = value;
  }
  void ApplyPreset(std::int32_t accessControlType);
  // The field of a stored item; null for 7, 10 and unknown numbers.
  const std::int32_t* StoredItem(std::int32_t whatAccess) const;
  std::int32_t* StoredItem(std::int32_t whatAccess) {
    return const_cast<std::int32_t*>(static_cast<const RCAccessControl&>(*this).StoredItem(whatAccess));
  }

  std::int32_t m_type;
  std::int32_t m_remoteControl = Denied;
  std::int32_t m_fileTransfer = Denied;
  std::int32_t m_allowDisableRemoteInput = Denied;
  bool m_disableRemoteInputAtStart = false;
  std::int32_t m_switchSides = Denied;
  std::int32_t m_controlRemoteOX = Denied;
  std::int32_t m_allowVPN = Denied;
  std::int32_t m_allowPartnerViewDesktop = Denied;
  std::int32_t m_shareMyFiles = Denied;
  std::int32_t m_shareFilesWithMe = Denied;
  std::int32_t m_printOnMyPrinters = Denied;
  std::int32_t m_printOnRemotePrinters = Denied;
};

// "Allowed", "After confirmation", "Denied", or "Invalid access value".
std::wstring AccessValueToString(std::int32_t value);
// The log text of a profile's eleven items (type and flag are not printed).
std::wstring RCAccessControlToString(const RCAccessControl& profile);

// English texts and text ids of the user interface; empty where there is none.
std::wstring AccessValueTextId(std::int32_t value);
std::wstring AccessControlTypeToString(std::int32_t accessControlType);
std::wstring AccessControlTypeTextId(std::int32_t accessControlType);
std::wstring AccessItemToString(std::int32_t whatAccess);
std::wstring AccessItemTextId(std::int32_t whatAccess);

}  // namespace oxclientbase
