#pragma once
// Whether incoming remote-control sessions are recorded automatically, where
// the recordings go and whether the user must confirm them. Read from the
// system-wide settings storage (never written here) under
// "AutoRecord_IncomingRemoteControl_Enabled" (int), "..._StoragePath" (text)
// and "..._Confirm" (int).

#include "core/settings/StorageInterface.h"

#include <functional>
#include <memory>
#include <string>

namespace oxhelper {
namespace AutoRecordingSettings {

inline constexpr const wchar_t* kEnabledKey = L"AutoRecord_IncomingRemoteControl_Enabled";
inline constexpr const wchar_t* kStoragePathKey = L"AutoRecord_IncomingRemoteControl_StoragePath";
inline constexpr const wchar_t* kConfirmKey = L"AutoRecord_IncomingRemoteControl_Confirm";

// Where the storage comes from; the product asks CreateSystemWideStorageInterface.
using StorageFactory = std::function<std::shared_ptr<StorageInterface>()>;

namespace RemoteControl {

// True when incoming remote-control sessions are recorded automatically. The
// out values (confirmation required, storage path) are meaningful only then;
// they start as false and empty.
bool IsEnabledForIncoming(bool& confirmationRequired, std::wstring& storagePath);
bool IsEnabledForIncoming(bool& confirmationRequired, std::wstring& storagePath, const StorageFactory& storage);

}  // namespace RemoteControl
}  // namespace AutoRecordingSettings
}  // namespace oxhelper
