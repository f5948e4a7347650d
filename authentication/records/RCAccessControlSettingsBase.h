#pragma once
// The access-control profile in the settings, through callbacks: readers that
// the caller binds to a settings object, and writers that the caller binds to
// the list of values a settings converter applies. Nothing here holds or
// finds a settings object, so the settings library can use it.
//
// `oxshared::RCAccessControlSettings` (in the settings library) derives from
// this class and adds Load and LoadCustom over the process-wide client
// settings; every operation below is then also reachable through it, e.g.
// RCAccessControlSettings::ReadAccessControlType.
//
// Keys are the folder "AccessControl", a backslash and the name. The client
// side uses the "AC_Client_" keys, the server (accepting) side the
// "AC_Server_" keys, except that the server's SwitchSides lives under
// "AC_Client_Custom_ChangeDirAllowed"; only the client side has the at-start
// flag, only the server side SwitchSides. The "Imput" spelling is the stored
// key's own.

#include "authentication/records/RCAccessControl.h"
#include "core/runtime/SettingsValue.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace oxshared {

class RCAccessControlSettingsBase {
 public:
  enum ClientOrServer : std::int32_t { Client = 0, Server = 1 };

  // Reads an integer (the type and the items) or a boolean (the flag) setting.
  using IntReader = std::function<std::int32_t(const std::wstring& key)>;
  using BoolReader = std::function<bool(const std::wstring& key)>;
  // Receives one setting value: an integer, or a boolean for the client flag.
  using ValueWriter = std::function<void(const std::wstring& key, const SettingsValue& value)>;

  // The keys of one side; an empty key is one that side does not have.
  struct Keys {
    std::wstring type;
    std::wstring fileTransfer;
    std::wstring remoteControl;
    std::wstring allowDisableRemoteInput;
    std::wstring disableRemoteInputAtStart;  // bool; client only
    std::wstring switchSides;                // server only
    std::wstring controlRemoteOX;
    std::wstring allowVPN;
    std::wstring allowPartnerViewDesktop;
    std::wstring shareMyFiles;
    std::wstring shareFilesWithMe;
    std::wstring printOnMyPrinters;
    std::wstring printOnRemotePrinters;
  };
  // Null for a side other than Client and Server.
  static const Keys* GetKeys(std::int32_t side);

  // The stored profile type of the side; empty (nothing read) for an unknown side.
  static std::optional<std::int32_t> ReadAccessControlType(std::int32_t side, const IntReader& readInt);
  // The side's custom profile: type Custom, the items as read (no range
  // check); on the client side the flag from its key and SwitchSides Denied.
  // Empty for an unknown side (nothing read).
  static std::optional<oxclientbase::RCAccessControl> ReadCustomAccessControl(std::int32_t side,
                                                                             const IntReader& readInt,
                                                                             const BoolReader& readBool);

  // The whole load of a side through the readers: a type above 10 gives
  // DenyAccess, type 3 the custom profile, any other number the preset of that
  // number (a negative type is kept with every item Denied). An unknown side
  // gives DenyAccess and reads nothing.
  static void LoadFromReaders(oxclientbase::RCAccessControl& profile, std::int32_t side, const IntReader& readInt,
                              const BoolReader& readBool);
  // The custom profile of a side through the readers; an unknown side gives
  // DenyAccess and reads nothing.
  static void LoadCustomFromReaders(oxclientbase::RCAccessControl& profile, std::int32_t side,
                                    const IntReader& readInt, const BoolReader& readBool);

  // Hands the type as an integer under the side's type key to the writer.
  // False (nothing written) for an unknown side.
  static bool StoreAccessControlType(std::int32_t side, std::int32_t type, const ValueWriter& write);
  // Hands the eleven custom values of a side to the writer, in this order:
  // FileTransfer, RemoteControl, AllowDisableRemoteInput, then the client's
  // flag (bool) or the server's SwitchSides, ControlRemoteOX, AllowVPN,
  // AllowPartnerViewDesktop, ShareMyFiles, ShareFilesWithMe,
  // PrintOnMyPrinters, PrintOnRemotePrinters. Callers use it for Custom
  // profiles only. False (nothing written) for an unknown side.
  static bool StoreCustomAccessControl(std::int32_t side, const oxclientbase::RCAccessControl& profile,
                                       const ValueWriter& write);
};

// The server-side writers of the client settings converter.
// Calls `write` once with "AccessControl\AC_Server_AccessControlType" and the type.
void WriteAccessControlType(std::int32_t type, const std::function<void(const std::wstring&, std::int32_t)>& write);
// Calls `write` once per server custom item with an integer value, in the
// order of StoreCustomAccessControl for the server side; each key is the one
// LoadCustom reads that item back from.
void WriteCustomAccessItems(const oxclientbase::RCAccessControl& profile,
                            const RCAccessControlSettingsBase::ValueWriter& write);

}  // namespace oxshared
