#pragma once
// The configuration data the GUI side publishes to the configuration hub
// (decision-data values by key number): the client's language (8) and the
// user's first preferred language (19) at start, the terminal-server user's
// ID (15) at start and on each change while it is not 0, and the
// supported-features mask (10) on each change of one of the settings it is
// computed from, even when the mask itself stays the same. Without the hub
// or the settings it says so once and publishes nothing.
//
// Threads: the settings' change signals run on the thread that changes the
// setting; nothing here holds a lock while it calls the hub. The observation
// ends with the object.

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/runtime/SettingsValue.h"

namespace oxhelper {
class ISettings;
}

namespace oxinterprocessbase {
class IInterProcessConfigurationHub;
}

namespace oxapplication {

class ConfigurationHubData {
 public:
  // Decision-data keys.
  static constexpr std::int32_t kClientLanguage = 8;
  static constexpr std::int32_t kSupportedFeatures1 = 10;
  static constexpr std::int32_t kSessionWendrakeId = 15;
  static constexpr std::int32_t kUserLanguage = 19;

  ConfigurationHubData(std::shared_ptr<oxhelper::ISettings> userSettings,
                       std::shared_ptr<oxinterprocessbase::IInterProcessConfigurationHub> configurationHub);
  ConfigurationHubData(const ConfigurationHubData&) = delete;
  ConfigurationHubData& operator=(const ConfigurationHubData&) = delete;
  ~ConfigurationHubData();

  // Publishes 8, 19 and (when not 0) 15 in one map.
  void SendInitialValues();
  // Observes the settings from now on (no value is sent at once).
  void RegisterForChanges();

 private:
  bool CanPublish() const { return m_userSettings && m_configurationHub; }
  void Publish(std::int32_t key, SettingsValue value);
  void SupportedFeaturesChanged();
  void TerminalServerUserChanged();

  const std::shared_ptr<oxhelper::ISettings> m_userSettings;
  const std::shared_ptr<oxinterprocessbase::IInterProcessConfigurationHub> m_configurationHub;
  std::vector<boost::signals2::scoped_connection> m_observers;
};

}  // namespace oxapplication
