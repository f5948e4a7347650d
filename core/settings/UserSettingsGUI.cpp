#include "core/settings/UserSettingsGUI.h"

namespace oxgui {

UserSettingsGUI::UserSettingsGUI() = default;
UserSettingsGUI::~UserSettingsGUI() = default;

}  // namespace oxgui
