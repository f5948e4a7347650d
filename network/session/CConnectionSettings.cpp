/*
 * Reads the window and scaling mode once, at construction, with user settings taking precedence
 * over client settings. Later changes to the settings do not reach an existing object.
 */
#include "network/session/CConnectionSettings.h"

#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/UserSettingsInstance.h"

namespace oxshared {

CConnectionSettings::CConnectionSettings() : CConnectionSettings(true, true) {}

CConnectionSettings::CConnectionSettings(bool readWindowMode, bool readScalingMode) {
  if (readWindowMode) {
    if (const auto settings = FindGuiSetting(L"ClientWindow_Mode")) {
      const std::int32_t mode = settings->GetInt(L"ClientWindow_Mode");
      // Mode 1 is not accepted here, unlike for scaling; a stored 1 leaves the default 0.
      if (mode == 0 || mode == 2) m_windowMode = mode;
    }
  }
  if (readScalingMode) {
    if (const auto settings = FindGuiSetting(L"ClientScaling_Mode")) {
      const std::int32_t mode = settings->GetInt(L"ClientScaling_Mode");
      if (mode >= 0 && mode <= 2) m_scalingMode = mode;
    }
  }
}

CConnectionSettings::~CConnectionSettings() = default;

// The choice is made per key, so one mode can come from the user settings and the other from the
// client settings.
std::shared_ptr<oxhelper::ISettings> FindGuiSetting(const std::wstring& key) {
  if (std::shared_ptr<oxclientbase::ClientSettings> user = UserSettingsInstance.Get()) {
    if (user->HasProperty(key)) return user;
  }
  if (std::shared_ptr<oxclientbase::ClientSettings> client = oxclientbase::GetClientSettingsInstance()) {
    if (client->HasProperty(key)) return client;
  }
  return nullptr;
}

}  // namespace oxshared
