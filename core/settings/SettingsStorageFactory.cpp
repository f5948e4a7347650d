/*
 * Gives callers a property-list storage behind the abstract interface, so the concrete class is
 * named in one place only.
 */
#include "core/settings/SettingsStorageFactory.h"

#include "core/settings/StoragePlistIOS.h"

namespace oxhelper {

std::shared_ptr<StorageInterface> CreateSettingsStorage(int, int, const std::wstring&) {
  return std::make_shared<StoragePlistIOS>();
}

std::shared_ptr<StorageInterface> CreateSystemWideStorageInterface(int kind, int scope, const std::wstring& name) {
  return CreateSettingsStorage(kind, scope, name);
}

}  // namespace oxhelper
