/*
 * Holds one slot per service interface, through which the settings code reaches parts that sit
 * above it. Each public setter and getter pair picks its slot by the interface type alone, so a
 * second registration of the same type replaces the first. Setting and getting may happen on
 * different threads, as each slot has its own mutex.
 */
#include "core/settings/IMachineSettingsServices.h"

#include <mutex>
#include <utility>

namespace oxnetwork {
namespace {

// One registered service under its own mutex.
template <typename Service>
class Registration {
 public:
  // The replaced service loses this reference while the lock is held, so a service's destructor
  // must not call the setter or getter of its own type.
  void Set(std::shared_ptr<Service> service) {
    std::lock_guard lock(m_mutex);
    m_service = std::move(service);
  }
  // Returns a copy of the pointer, so a service stays alive for a caller that is still using it
  // after it has been unregistered.
  std::shared_ptr<Service> Get() const {
    std::lock_guard lock(m_mutex);
    return m_service;
  }

 private:
  mutable std::mutex m_mutex;
  std::shared_ptr<Service> m_service;
};

template <typename Service>
Registration<Service>& RegistrationOf() {
  // Created on first use, once per Service type, so registration does not depend on the
  // initialisation order of other statics.
  static Registration<Service> registration;
  return registration;
}

}  // namespace

void SetInterProcessHub(std::shared_ptr<IInterProcessHub> hub) { RegistrationOf<IInterProcessHub>().Set(std::move(hub)); }
std::shared_ptr<IInterProcessHub> GetInterProcessHub() { return RegistrationOf<IInterProcessHub>().Get(); }

void SetMasterEncryption(std::shared_ptr<IMasterEncryption> encryption) {
  RegistrationOf<IMasterEncryption>().Set(std::move(encryption));
}
std::shared_ptr<IMasterEncryption> GetMasterEncryption() { return RegistrationOf<IMasterEncryption>().Get(); }

void SetKeepAliveControl(std::shared_ptr<IKeepAliveControl> keepAlive) {
  RegistrationOf<IKeepAliveControl>().Set(std::move(keepAlive));
}
std::shared_ptr<IKeepAliveControl> GetKeepAliveControl() { return RegistrationOf<IKeepAliveControl>().Get(); }

void SetOnlineNotificationDispatcher(std::shared_ptr<IOnlineNotificationDispatcher> dispatcher) {
  RegistrationOf<IOnlineNotificationDispatcher>().Set(std::move(dispatcher));
}
std::shared_ptr<IOnlineNotificationDispatcher> GetOnlineNotificationDispatcher() {
  return RegistrationOf<IOnlineNotificationDispatcher>().Get();
}

void SetLanAcceptServers(std::shared_ptr<ILanAcceptServers> servers) {
  RegistrationOf<ILanAcceptServers>().Set(std::move(servers));
}
std::shared_ptr<ILanAcceptServers> GetLanAcceptServers() { return RegistrationOf<ILanAcceptServers>().Get(); }

void SetSessionStatistics(std::shared_ptr<ISessionStatistics> statistics) {
  RegistrationOf<ISessionStatistics>().Set(std::move(statistics));
}
std::shared_ptr<ISessionStatistics> GetSessionStatistics() { return RegistrationOf<ISessionStatistics>().Get(); }

}  // namespace oxnetwork
