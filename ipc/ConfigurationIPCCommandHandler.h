#pragma once
// The network side's executor of configuration commands (control type 110),
// whichever hub sent them: decision data and readiness go to the controller,
// feature registrations become consumers of the controller whose data are
// forwarded (action 7) to the process that registered, or to the network
// side's own hub.
//
// A registration is kept under its 16-byte id. An id that arrives again while
// its consumer is still connected (a renewal after the channel connected
// again) is answered, not registered twice. The registrations of a process
// (by the session and process type it stamped in parameters 3 and 2) end
// when it disconnects.
//
// Feature counts: each registration the controller counted is uncounted once
// when it ends, by action 6 or by its process's disconnection, and only
// while its consumer is still connected (an id registered without a
// controller, or already ended, lowers nothing).
//
// Threads: one mutex guards the maps; the controller is called through its
// facade (a registration with the mutex held: handler, then facade lock);
// nothing else is called under the mutex. Forwarded data leave in the
// controller's delivery.

#include <boost/signals2/connection.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "ipc/ConfigurationCommand.h"
#include "ipc/HubCollaborators.h"

namespace oxconfiguration {

class ConfigurationIPCCommandHandler : public oxnetwork::IConfigurationIPCCommandHandler {
 public:
  using CommandPtr = std::shared_ptr<oxhelper::BCommand>;
  // Sends to the process of the type in the session.
  using ProcessSender = std::function<void(const CommandPtr& command, std::uint32_t processType, std::uint32_t session)>;
  // Hands a command to the network side's own hub.
  using LocalSender = std::function<void(const oxhelper::BCommand& command)>;

  // The most registrations kept; further ones are refused (logged).
  static constexpr std::size_t kMaxRegistrations = 4096;

  // The channel hub's creation at its start: the handler, given to the
  // network side's configuration hub (which publishes its version data at
  // once), with its senders: to a process through `send`, to the hub
  // weakly.
  static std::shared_ptr<ConfigurationIPCCommandHandler> Create(
      const std::shared_ptr<oxnetwork::IConfigurationHubNetwork>& hub, oxnetwork::ConfigurationSendFunction send);

  ConfigurationIPCCommandHandler() = default;
  ConfigurationIPCCommandHandler(const ConfigurationIPCCommandHandler&) = delete;
  ConfigurationIPCCommandHandler& operator=(const ConfigurationIPCCommandHandler&) = delete;
  ~ConfigurationIPCCommandHandler() override;

  // Once, before the first command.
  void SetSenders(ProcessSender processSender, LocalSender localSender);

  // A command from a process of the channel: executed; the answer to a
  // registration from another process goes back through the process sender.
  void HandleDirectCommand(const CommandPtr& command, const oxnetwork::ConnectorPtr& connector) override;
  // Executes the command; the reply is the action-5 answer of a registration
  // made for the network side's own hub, else an empty command.
  oxhelper::BCommand HandleDirectCommand(const oxhelper::BCommand& command);
  void HandleProcessDisconnect(std::int32_t sessionId, std::uint32_t processType) override;

  std::size_t GetRegistrationCount() const;

  // Action 7 for the feature, handed to the sender.
  static void ForwardConfigurationData(const ConfigurationDataList& list, FeatureID feature,
                                       const LocalSender& sender);

 private:
  struct Registration {
    boost::signals2::connection connection;
    FeatureID feature = 0;
  };
  using ProcessKey = std::pair<std::uint32_t, std::uint32_t>;  // (session, process type)

  oxhelper::BCommand HandleFeatureRegistration(const oxhelper::BCommand& command);
  void HandleFeatureUnregistration(const oxhelper::BCommand& command);
  // Ends the registrations (disconnects them) and uncounts those that were
  // connected; called without the mutex.
  static void EndRegistrations(std::vector<Registration> ended);

  mutable std::mutex m_mutex;
  std::map<boost::uuids::uuid, Registration> m_registrations;
  std::map<ProcessKey, std::vector<boost::uuids::uuid>> m_registrationsByProcess;
  ProcessSender m_processSender;
  LocalSender m_localSender;
};

}  // namespace oxconfiguration
