#pragma once
// One-time migration of deprecated keys of the settings property list.
//
// "CopyClipboardOnStartup" (a boolean, or a number: not 0 is true) becomes the
// user setting "ClipboardSync"; then the deprecated key is removed through the
// storage, so the new value and the removal go through the same locked,
// synchronised writes as every other setting. Run it after the user settings
// have been loaded: a set before the load is not stored.

#include <memory>

namespace oxplatform {
class PreferencesDomain;
}

namespace oxhelper {

class ISettings;
class StorageInterface;

class DeprecatedSettingsSync {
 public:
  static constexpr wchar_t kDeprecatedClipboardKey[] = L"CopyClipboardOnStartup";
  static constexpr wchar_t kClipboardSyncKey[] = L"ClipboardSync";

  // Over the application's settings domain and a new storage of it. True when a
  // deprecated key was migrated.
  static bool syncSettingsAndRemoveDeprecated(ISettings& userSettings);
  // Over a given preferences domain and the storage that writes it.
  static bool syncSettingsAndRemoveDeprecated(ISettings& userSettings, oxplatform::PreferencesDomain& preferences,
                                              StorageInterface& storage);
};

}  // namespace oxhelper
