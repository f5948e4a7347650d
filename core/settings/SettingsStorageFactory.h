#pragma once
// Creation of the settings storage. Every call makes a new storage object over
// the application's one settings domain; the arguments are not used (the
// settings objects pass 1, 1 and an empty name).

#include <memory>
#include <string>

#include "core/settings/StorageInterface.h"

namespace oxhelper {

std::shared_ptr<StorageInterface> CreateSettingsStorage(int kind, int scope, const std::wstring& name);
// The same operation under its other name.
std::shared_ptr<StorageInterface> CreateSystemWideStorageInterface(int kind, int scope, const std::wstring& name);

}  // namespace oxhelper
