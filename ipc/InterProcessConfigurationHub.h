#pragma once
// The GUI side's configuration hub. Each configuration command it sends is
// stamped with the sender's process type (parameter 2) and its own session
// (parameter 3) and goes over the channel to the network side (process type
// 1); its decision data are bound to its session, its registrations are made
// for its session. Received configuration commands (control type 110) and the
// channel's connections come from the endpoint.
//
// Without the endpoint the command is logged at level 100 and dropped (the
// reply callback is not called); the registrations are sent again at the next
// connection. Without a valid own session it is logged at level 300 and
// nothing is sent.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ipc/ClientEndpointCollaborators.h"
#include "ipc/ConfigurationHub.h"

namespace oxinterprocessbase {
class InterProcessBase;
}

namespace oxconfiguration {

class InterProcessConfigurationHub : public ConfigurationHub, public oxinterprocessbase::IInterProcessConfigurationHub {
 public:
  // The process-wide endpoint when empty.
  using EndpointProvider = std::function<std::shared_ptr<oxinterprocessbase::InterProcessBase>()>;
  // The session the endpoint announces (the user's) when empty; -1 means it
  // cannot be had.
  using SessionProvider = std::function<std::int32_t()>;

  explicit InterProcessConfigurationHub(EndpointProvider endpoint = {}, SessionProvider session = {});
  ~InterProcessConfigurationHub() override;

  using ConfigurationHub::HandleIPCResponse;
  using ConfigurationHub::SetDecisionDataValue;

  // ---- the endpoint's view ----
  void HandleIPCResponse(const oxinterprocessbase::ChannelCommandPtr& command) override;
  void HandleIPCConnect() override;
  // Integers and texts by key; other values are refused (logged by the hub).
  void SetDecisionDataValue(const std::map<std::int32_t, SettingsValue>& values) override;

  // ---- the hub's ----
  void SetDecisionDataValue(const DecisionData& data) override;
  void ClearDecisionDataValue(const std::vector<std::uint32_t>& keys) override;
  void SendToConfigurationHandler(const CommandPtr& command, ReplyCallback reply) override;

 private:
  std::shared_ptr<oxinterprocessbase::InterProcessBase> Endpoint() const;
  std::int32_t OwnSession() const;

  const EndpointProvider m_endpoint;
  const SessionProvider m_session;
};

}  // namespace oxconfiguration
