#pragma once
// The network side's configuration hub. Its configuration commands go
// straight to the configuration handler, in the calling thread; its decision
// data are global and its registrations are made for session 0.
//
// It publishes the network side's decision data: at once when it gets its
// handler, the version data (3, 4, 5 from the setting "Version", 6 always
// empty, 26 "ConfigurationEnvironment", 28 the OEM id when valid, else
// empty); at login the login data (1 the settings' status when it is not 0,
// 10 and 11 the two capability words, 19 the preferred language, 28), then
// the readiness (action 3). A logout sends only the readiness.

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/ConfigurationHub.h"
#include "ipc/HubCollaborators.h"

namespace oxhelper {
class ISettings;
}

namespace oxconfiguration {

class ConfigurationIPCCommandHandler;

class ConfigurationHubNetwork : public ConfigurationHub, public oxnetwork::IConfigurationHubNetwork {
 public:
  // Subscribes to the changes of "Is_Logged_In" (while the hub lives).
  static std::shared_ptr<ConfigurationHubNetwork> Create(std::shared_ptr<oxhelper::ISettings> settings);
  explicit ConfigurationHubNetwork(std::shared_ptr<oxhelper::ISettings> settings);
  ~ConfigurationHubNetwork() override;

  void SetDecisionDataValue(const DecisionData& data) override;
  void ClearDecisionDataValue(const std::vector<std::uint32_t>& keys) override;
  // To the handler, in this thread; the reply callback gets its answer with
  // result 0. Nothing happens once the handler is gone.
  void SendToConfigurationHandler(const CommandPtr& command, ReplyCallback reply) override;

  // Keeps the handler (weakly) and publishes the version data.
  void SetConfigurationIPCCommandHandler(const std::shared_ptr<ConfigurationIPCCommandHandler>& handler);
  // Action 8: the session's decision data are dropped.
  void RemoveSessionData(std::uint32_t session);

  void HandleLoggedInChanged(const std::wstring& name, bool previous);
  void PublishVersionData();
  void PublishLoginData();

  // The first three dot-separated numbers of a version text; a missing or
  // non-numeric one is 0.
  static std::vector<std::uint32_t> VersionNumbers(const std::wstring& version);

 private:
  void AddOEMIDValue(DecisionData& data) const;

  const std::shared_ptr<oxhelper::ISettings> m_settings;
  boost::signals2::scoped_connection m_loggedInConnection;
  mutable std::mutex m_handlerMutex;
  std::weak_ptr<ConfigurationIPCCommandHandler> m_handler;
};

}  // namespace oxconfiguration
