#pragma once
// The display settings of a session on the GUI side: how the partner's screen
// is scaled and in which window mode it is shown, taken from the settings when
// they hold an accepted value, else the defaults.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace oxhelper {
class ISettings;
}

namespace oxshared {

class CConnectionSettings {
 public:
  // Reads both modes.
  CConnectionSettings();
  CConnectionSettings(bool readWindowMode, bool readScalingMode);
  virtual ~CConnectionSettings();

  // 0 (default), 1 or 2 from "ClientScaling_Mode".
  virtual std::int32_t GetScalingMode() const { return m_scalingMode; }
  // 0 (default) or 2 from "ClientWindow_Mode".
  virtual std::int32_t GetWindowMode() const { return m_windowMode; }

 protected:
  std::int32_t m_scalingMode = 0;
  std::int32_t m_windowMode = 0;
  // Display values kept at their defaults for the session views that read them.
  std::array<std::int32_t, 5> m_displayValues{100, 5, 1, 0, 1};
};

// The GUI side's settings object that holds the key: the user settings when
// they have it, else the process's client settings when they have it, else
// none (the caller keeps its default).
std::shared_ptr<oxhelper::ISettings> FindGuiSetting(const std::wstring& key);

}  // namespace oxshared
