/*
 * Holds the process's single controller and runs every operation on it under one lock. The public
 * operations go through WithInstalled, which skips the work when nothing is installed; answers and
 * posted tasks of a controller go through WithInstance, which also checks that this very
 * controller is still the installed one. The lock is a plain std::mutex, so work running under it,
 * consumer slots included, must not call the facade again on the same thread.
 */
#include "ipc/ConfigurationController.h"

#include <mutex>
#include <utility>

namespace oxconfiguration {

namespace {

struct FacadeState {
  std::mutex mutex;
  std::shared_ptr<ConfigurationControllerImpl> instance;
};

FacadeState& Facade() {
  // Built on first use, so the facade does not depend on the order in which static objects are
  // initialised.
  static FacadeState state;
  return state;
}

}  // namespace

void ConfigurationController::Create(std::shared_ptr<oxencrypt::ISecureNetwork> secureNetwork,
                                     boost::asio::io_context* service) {
  FacadeState& facade = Facade();
  std::lock_guard lock(facade.mutex);
  if (facade.instance) return;
  // Must be owned by a shared pointer: the controller takes weak pointers to itself for its
  // answers and posted tasks.
  facade.instance = std::make_shared<ConfigurationControllerImpl>(std::move(secureNetwork), service);
}

void ConfigurationController::Init() {
  WithInstalled([](ConfigurationControllerImpl& controller) { controller.Init(); });
}

void ConfigurationController::PrepareShutdown() {
  // Sets the flag only; the controller stays installed until Shutdown.
  WithInstalled([](ConfigurationControllerImpl& controller) { controller.SetStopping(); });
}

void ConfigurationController::Shutdown() {
  std::shared_ptr<ConfigurationControllerImpl> ended;
  {
    FacadeState& facade = Facade();
    std::lock_guard lock(facade.mutex);
    if (!facade.instance) return;
    facade.instance->Shutdown();
    // From here on WithInstance finds no match, so answers still on their way to this controller
    // are dropped.
    ended = std::move(facade.instance);
  }
  // Destroyed outside the lock (its consumers' slots go with it).
}

bool ConfigurationController::IsInstalled() {
  FacadeState& facade = Facade();
  std::lock_guard lock(facade.mutex);
  return facade.instance != nullptr;
}

void ConfigurationController::SetDecisionData(const std::vector<oxhelper::ByteArrayTuple>& entries,
                                              std::optional<std::uint32_t> session) {
  WithInstalled([&](ConfigurationControllerImpl& controller) { controller.SetDecisionData(entries, session); });
}

void ConfigurationController::ClearDecisionData(const std::vector<std::uint32_t>& keys,
                                                std::optional<std::uint32_t> session) {
  WithInstalled([&](ConfigurationControllerImpl& controller) { controller.ClearDecisionData(keys, session); });
}

void ConfigurationController::UpdateProviderRegistration(bool ready) {
  WithInstalled([ready](ConfigurationControllerImpl& controller) { controller.UpdateProviderRegistration(ready); });
}

void ConfigurationController::RemoveSessionData(std::uint32_t session) {
  WithInstalled([session](ConfigurationControllerImpl& controller) { controller.RemoveSessionData(session); });
}

boost::signals2::connection ConfigurationController::RegisterFeature(std::uint32_t session, FeatureID feature,
                                                                     ConfigurationControllerImpl::DataSlot slot) {
  // Stays a disconnected connection when the work below does not run.
  boost::signals2::connection connection;
  WithInstalled([&](ConfigurationControllerImpl& controller) {
    connection = controller.RegisterFeature(session, feature, std::move(slot));
  });
  return connection;
}

void ConfigurationController::DecrementRegisteredFeateurCount(FeatureID feature) {
  WithInstalled([feature](ConfigurationControllerImpl& controller) {
    controller.DecrementRegisteredFeateurCount(feature);
  });
}

void ConfigurationController::WithInstance(const std::weak_ptr<ConfigurationControllerImpl>& controller,
                                           const std::function<void(ConfigurationControllerImpl&)>& work) {
  // Declared before the lock guard: should this be the last reference, the controller is destroyed
  // after the lock is released.
  const std::shared_ptr<ConfigurationControllerImpl> live = controller.lock();
  if (!live) return;
  FacadeState& facade = Facade();
  std::lock_guard lock(facade.mutex);
  // An answer meant for a controller that was shut down must not reach one created after it.
  if (facade.instance != live) return;
  work(*live);
}

void ConfigurationController::WithInstalled(const std::function<void(ConfigurationControllerImpl&)>& work) {
  FacadeState& facade = Facade();
  std::lock_guard lock(facade.mutex);
  if (facade.instance) work(*facade.instance);
}

}  // namespace oxconfiguration
