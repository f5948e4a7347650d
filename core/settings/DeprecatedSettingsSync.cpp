/*
 * Moves one deprecated flag out of the settings property list into the user settings. The
 * one-argument overload opens the preferences domain and a storage, then hands both to the
 * overload that does the work. That one reads the old value, sets the new property and only then
 * deletes the old key, so a failure before the deletion leaves the old value in place for another
 * run.
 */
#include "core/settings/DeprecatedSettingsSync.h"

#include <optional>

#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ISettings.h"
#include "core/settings/SettingsDomainPersistent.h"
#include "core/settings/SettingsStorageFactory.h"
#include "core/settings/StorageInterface.h"
#include "core/settings/StoragePlistIOS.h"
#include "platform/Preferences.h"

namespace oxhelper {

bool DeprecatedSettingsSync::syncSettingsAndRemoveDeprecated(ISettings& userSettings) {
  std::shared_ptr<oxplatform::PreferencesDomain> preferences =
      oxplatform::PreferencesDomain::ForIdentifier(StoragePlistIOS::DomainIdentifier());
  std::shared_ptr<StorageInterface> storage = CreateSettingsStorage(1, 1, std::wstring());
  if (!preferences || !storage) return false;
  return syncSettingsAndRemoveDeprecated(userSettings, *preferences, *storage);
}

bool DeprecatedSettingsSync::syncSettingsAndRemoveDeprecated(ISettings& userSettings,
                                                             oxplatform::PreferencesDomain& preferences,
                                                             StorageInterface& storage) {
  // The preferences domain takes the key as UTF-8, while the storage further down takes the wide
  // form. Both arguments must refer to the same settings, or the key read here is not the one
  // deleted.
  const std::string deprecatedKey = WString2Utf8(kDeprecatedClipboardKey, false);
  oxplatform::PlistPtr node = preferences.CopyValue(deprecatedKey);
  if (!node) return false;

  const std::optional<bool> clipboardSync = oxplatform::PlistAsFlag(static_cast<plist_t>(node.get()));
  // This tests whether a flag could be read, not its value: a stored 0 yields an optional holding
  // false, which is still migrated.
  if (!clipboardSync) {
    if (GetLogLevel() <= 200) {
      LogText(L"DeprecatedSettingsSync::syncSettingsAndRemoveDeprecated(): CopyClipboardOnStartup is neither a "
              L"boolean nor a number, left as it is",
              200);
    }
    return false;
  }
  if (!userSettings.HasProperty(kClipboardSyncKey)) {
    if (GetLogLevel() <= 300) {
      LogText(L"DeprecatedSettingsSync::syncSettingsAndRemoveDeprecated(): these settings have no ClipboardSync", 300);
    }
    return false;
  }

  try {
    // Leaving on a type error skips the deletion below, which would otherwise destroy the only
    // copy of the user's choice.
    userSettings.SetProperty(kClipboardSyncKey, *clipboardSync, false, ChangedByUser);
  } catch (const SettingsValueTypeError& e) {
    if (GetLogLevel() <= 300) LogException(L"DeprecatedSettingsSync::syncSettingsAndRemoveDeprecated() ClipboardSync", e);
    return false;
  }

  try {
    storage.DeleteValue(kDeprecatedClipboardKey);
  } catch (const CException& e) {
    // The key stays; the next run sets the same value again and retries.
    if (GetLogLevel() <= 300) LogException(L"DeprecatedSettingsSync::syncSettingsAndRemoveDeprecated() DeleteValue", e);
  }
  // The result reports that the value was carried over, so it is true even when the deletion
  // failed.
  return true;
}

}  // namespace oxhelper
