#pragma once
// The user settings of the user-interface side: the user settings with the
// handlers the GUI backend connects. This is the object the application
// creates at start-up, initialises and stores in UserSettingsInstance.

#include "core/settings/UserSettings.h"

namespace oxgui {

class UserSettingsGUI : public oxshared::UserSettings {
 public:
  UserSettingsGUI();
  ~UserSettingsGUI() override;
};

}  // namespace oxgui
