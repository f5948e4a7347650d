#pragma once
// The process's one configuration controller, reached through this facade.
// One process-wide lock (the facade lock) is held by every operation and by
// every answer of the secure network that reaches the controller; each
// operation does nothing while no controller is installed.
//
// The application's network configuration object creates it at the network
// start (Create), initialises it at the end of the start (Init) and shuts it
// down and destroys it at the network stop (Shutdown); the application's stop
// first sets its stopping flag (PrepareShutdown).

#include <boost/asio/io_context.hpp>
#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ipc/ConfigurationControllerImpl.h"

namespace oxencrypt {
class ISecureNetwork;
}

namespace oxconfiguration {

class ConfigurationController {
 public:
  ConfigurationController() = delete;

  // Installs a controller when none is; a second call does nothing.
  static void Create(std::shared_ptr<oxencrypt::ISecureNetwork> secureNetwork,
                     boost::asio::io_context* service = nullptr);
  static void Init();
  static void PrepareShutdown();
  // The controller's shutdown, then it is uninstalled and destroyed.
  static void Shutdown();
  static bool IsInstalled();

  static void SetDecisionData(const std::vector<oxhelper::ByteArrayTuple>& entries,
                              std::optional<std::uint32_t> session);
  static void ClearDecisionData(const std::vector<std::uint32_t>& keys, std::optional<std::uint32_t> session);
  static void UpdateProviderRegistration(bool ready);
  static void RemoveSessionData(std::uint32_t session);
  // An empty connection while no controller is installed.
  static boost::signals2::connection RegisterFeature(std::uint32_t session, FeatureID feature,
                                                     ConfigurationControllerImpl::DataSlot slot);
  static void DecrementRegisteredFeateurCount(FeatureID feature);

  // Runs the work under the facade lock when the controller is still the
  // installed one (the controller's own answers and posted tasks).
  static void WithInstance(const std::weak_ptr<ConfigurationControllerImpl>& controller,
                           const std::function<void(ConfigurationControllerImpl&)>& work);
  // Runs the work under the facade lock on the installed controller (tests, the facade's own operations).
  static void WithInstalled(const std::function<void(ConfigurationControllerImpl&)>& work);
};

}  // namespace oxconfiguration
