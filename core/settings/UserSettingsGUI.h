#pragma once
// The user settings of the user-interface side: the object the application
// creates at start-up, initialises and stores in UserSettingsInstance.
//
// It adds one decision to the user settings: when the network side reports a
// changed setting, whether to take the new value or keep the own one and
// answer with it. Three settings keep a value of their own that was changed
// here and not stored yet: CKQPasswordId, CKQPasswordData and CPFPassword.

#include <memory>
#include <string_view>

#include "core/settings/UserSettings.h"

namespace oxgui {

class UserSettingsGUI : public oxshared::UserSettings {
 public:
  // One allocation for object and count; then Initialize (loads the stored
  // values and records the running version).
  static std::shared_ptr<UserSettingsGUI> Create();

  UserSettingsGUI();
  ~UserSettingsGUI() override;

  // The three keep-own settings: a received value that differs from the own
  // one, while the own one differs from what the settings domains hold (it
  // was changed here and not stored), is not taken: answers true. Every other
  // received value that differs is applied (false).
  bool ReceivedSettingCheck(const oxhelper::BCommand& command) override;

  static bool KeepsOwnValue(std::wstring_view name);
};

}  // namespace oxgui
