/*
 * Moves access profiles between settings and RCAccessControl through reader and writer callbacks,
 * with one key set for each side. Loading reads the type first and reads the single items only for
 * Custom; other types are rebuilt from their preset. Storing is split the same way, so a custom
 * profile needs both its type and its items written to come back complete. An unknown side has no
 * keys: it loads as DenyAccess and stores nothing.
 */
#include "authentication/records/RCAccessControlSettingsBase.h"

namespace oxshared {

using oxclientbase::RCAccessControl;

namespace {

// The entries are matched to the Keys fields by position, so their order must follow that struct.
// For this side the load and store use the start flag and leave the key for switching sides alone.
const RCAccessControlSettingsBase::Keys kClientKeys{
    L"AccessControl\\AC_Client_AccessControlType",
    L"AccessControl\\AC_Client_Custom_FileTransferAccess",
    L"AccessControl\\AC_Client_Custom_RemoteControlAccess",
    L"AccessControl\\AC_Client_Custom_DisableRemoteImput",
    L"AccessControl\\AC_Client_Custom_DisableRemoteInputAtStart",
    L"",
    L"AccessControl\\AC_Client_Custom_ControlRemoteOX",
    L"AccessControl\\AC_Client_Custom_AllowVPN",
    L"AccessControl\\AC_Client_Custom_AllowPartnerViewDesktop",
    L"AccessControl\\AC_Client_Custom_ShareMyFiles",
    L"AccessControl\\AC_Client_Custom_ShareFilesWithMe",
    L"AccessControl\\AC_Client_Custom_AllowToPrintOnMyPrinters",
    L"AccessControl\\AC_Client_Custom_AllowToPrintOnRemotePrinters",
};

// Same positions as the client set. Here switching sides is read and written, and the start flag
// is not.
const RCAccessControlSettingsBase::Keys kServerKeys{
    L"AccessControl\\AC_Server_AccessControlType",
    L"AccessControl\\AC_Server_Custom_FileTransferAccess",
    L"AccessControl\\AC_Server_Custom_RemoteControlAccess",
    L"AccessControl\\AC_Server_Custom_DisableRemoteImput",
    L"",
    L"AccessControl\\AC_Client_Custom_ChangeDirAllowed",
    L"AccessControl\\AC_Server_Custom_ControlRemoteOX",
    L"AccessControl\\AC_Server_Custom_AllowVPN",
    L"AccessControl\\AC_Server_Custom_AllowPartnerViewDesktop",
    L"AccessControl\\AC_Server_Custom_AllowMeToUploadToFileBox",
    L"AccessControl\\AC_Server_Custom_AllowMeToDownloadFromFileBox",
    L"AccessControl\\AC_Server_Custom_AllowToPrintOnMyPrinters",
    L"AccessControl\\AC_Server_Custom_AllowToPrintOnRemotePrinters",
};

}  // namespace

// Returns pointers to file-wide constants, so callers may keep them and must not free them; null
// marks an unknown side.
const RCAccessControlSettingsBase::Keys* RCAccessControlSettingsBase::GetKeys(std::int32_t side) {
  switch (side) {
    case Client: return &kClientKeys;
    case Server: return &kServerKeys;
    default: return nullptr;
  }
}

std::optional<std::int32_t> RCAccessControlSettingsBase::ReadAccessControlType(std::int32_t side,
                                                                              const IntReader& readInt) {
  const Keys* keys = GetKeys(side);
  if (keys == nullptr) return std::nullopt;
  return readInt(keys->type);
}

// Builds a full custom profile whatever type is stored in the settings; checking the type is up to
// LoadFromReaders. The values are taken as read, without a range check.
std::optional<RCAccessControl> RCAccessControlSettingsBase::ReadCustomAccessControl(std::int32_t side,
                                                                                    const IntReader& readInt,
                                                                                    const BoolReader& readBool) {
  const Keys* keys = GetKeys(side);
  if (keys == nullptr) return std::nullopt;
  RCAccessControl profile(RCAccessControl::FullAccess);
  // Must come before the setters, which do nothing unless the type is Custom. The FullAccess items
  // set above do not survive, because all eleven are overwritten below.
  profile.SetAccessControlType(RCAccessControl::Custom);
  profile.SetFileTransfer(readInt(keys->fileTransfer));
  profile.SetRemoteControl(readInt(keys->remoteControl));
  profile.SetAllowDisableRemoteInput(readInt(keys->allowDisableRemoteInput));
  if (side == Client) {
    profile.SetDisableRemoteInputAtStart(readBool(keys->disableRemoteInputAtStart));
    // The client side has no setting for this item, so it is fixed at Denied; without this line
    // the 0 of the FullAccess preset would remain and allow it.
    profile.SetSwitchSides(RCAccessControl::Denied);
  } else {
    // The start flag is not read on this side and stays false from the constructor.
    profile.SetSwitchSides(readInt(keys->switchSides));
  }
  profile.SetControlRemoteOX(readInt(keys->controlRemoteOX));
  profile.SetAllowVPN(readInt(keys->allowVPN));
  profile.SetAllowPartnerViewDesktop(readInt(keys->allowPartnerViewDesktop));
  profile.SetShareMyFiles(readInt(keys->shareMyFiles));
  profile.SetShareFilesWithMe(readInt(keys->shareFilesWithMe));
  profile.SetPrintOnMyPrinters(readInt(keys->printOnMyPrinters));
  profile.SetPrintOnRemotePrinters(readInt(keys->printOnRemotePrinters));
  return profile;
}

// Replaces the profile in each branch, so nothing of its earlier content is kept. A stored type 1
// gives the ConfirmAll preset even if custom items are also present in the settings, while type 3
// reads those items.
void RCAccessControlSettingsBase::LoadFromReaders(RCAccessControl& profile, std::int32_t side,
                                                  const IntReader& readInt, const BoolReader& readBool) {
  const std::optional<std::int32_t> type = ReadAccessControlType(side, readInt);
  // Covers an unknown side and numbers without a preset above the range: 11 becomes type 10, not a
  // profile that still calls itself 11.
  if (!type || *type > RCAccessControl::DenyAccess) {
    profile = RCAccessControl(RCAccessControl::DenyAccess);
  } else if (*type == RCAccessControl::Custom) {
    LoadCustomFromReaders(profile, side, readInt, readBool);
  } else {
    // For a number below 0 the constructor keeps the type as given and denies all items.
    profile = RCAccessControl(*type);
  }
}

void RCAccessControlSettingsBase::LoadCustomFromReaders(RCAccessControl& profile, std::int32_t side,
                                                        const IntReader& readInt, const BoolReader& readBool) {
  const std::optional<RCAccessControl> custom = ReadCustomAccessControl(side, readInt, readBool);
  // No value means an unknown side, which ends in the strictest profile rather than in the
  // caller's old one.
  profile = custom ? *custom : RCAccessControl(RCAccessControl::DenyAccess);
}

// Writes the type alone; the custom items in the settings stay, so switching back to Custom finds
// them again.
bool RCAccessControlSettingsBase::StoreAccessControlType(std::int32_t side, std::int32_t type,
                                                         const ValueWriter& write) {
  const Keys* keys = GetKeys(side);
  if (keys == nullptr) return false;
  write(keys->type, SettingsValue(type));
  return true;
}

// Writes the items without looking at the profile's type and without storing it. A preset profile
// therefore has its preset values written as custom items, and they take effect on loading only if
// the stored type is 3.
bool RCAccessControlSettingsBase::StoreCustomAccessControl(std::int32_t side, const RCAccessControl& profile,
                                                           const ValueWriter& write) {
  const Keys* keys = GetKeys(side);
  if (keys == nullptr) return false;
  write(keys->fileTransfer, SettingsValue(profile.GetFileTransfer()));
  write(keys->remoteControl, SettingsValue(profile.GetRemoteControl()));
  write(keys->allowDisableRemoteInput, SettingsValue(profile.GetAllowDisableRemoteInput()));
  // Has to mirror the branch in ReadCustomAccessControl, so that each side writes just the keys it
  // reads back.
  if (side == Client)
    write(keys->disableRemoteInputAtStart, SettingsValue(profile.GetDisableRemoteInputAtStart()));
  else
    write(keys->switchSides, SettingsValue(profile.GetSwitchSides()));
  write(keys->controlRemoteOX, SettingsValue(profile.GetControlRemoteOX()));
  write(keys->allowVPN, SettingsValue(profile.GetAllowVPN()));
  write(keys->allowPartnerViewDesktop, SettingsValue(profile.GetAllowPartnerViewDesktop()));
  write(keys->shareMyFiles, SettingsValue(profile.GetShareMyFiles()));
  write(keys->shareFilesWithMe, SettingsValue(profile.GetShareFilesWithMe()));
  write(keys->printOnMyPrinters, SettingsValue(profile.GetPrintOnMyPrinters()));
  write(keys->printOnRemotePrinters, SettingsValue(profile.GetPrintOnRemotePrinters()));
  return true;
}

// Fixed to the server side and passes a plain integer, so it suits writers that do not take a
// SettingsValue.
void WriteAccessControlType(std::int32_t type, const std::function<void(const std::wstring&, std::int32_t)>& write) {
  write(kServerKeys.type, type);
}

// The returned bool can be dropped because the server side has a key set, and an unknown side is
// the only case that gives false.
void WriteCustomAccessItems(const RCAccessControl& profile, const RCAccessControlSettingsBase::ValueWriter& write) {
  RCAccessControlSettingsBase::StoreCustomAccessControl(RCAccessControlSettingsBase::Server, profile, write);
}

}  // namespace oxshared
