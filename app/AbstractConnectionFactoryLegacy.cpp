/*
 * Keeps the links that are set after construction and hands them out as shared pointers made on
 * demand. Setters and getters meet on one mutex; the links given to the constructor are const and
 * need none.
 */
#include "app/AbstractConnectionFactoryLegacy.h"

#include <utility>

namespace oxapplication {

// The account provider answers an empty pointer instead of being left empty, because calling an
// empty std::function from GetAccount would throw.
AbstractConnectionFactoryLegacy::AbstractConnectionFactoryLegacy(
    std::weak_ptr<oxhelper::ISettings> userSettings, std::weak_ptr<void> instantSupportObserver,
    std::weak_ptr<void> sessionHistoryManager, std::weak_ptr<oxinterprocessbase::InterProcessBase> endpoint)
    : m_userSettings(std::move(userSettings)),
      m_instantSupportObserver(std::move(instantSupportObserver)),
      m_sessionHistoryManager(std::move(sessionHistoryManager)),
      m_endpoint(std::move(endpoint)),
      m_accountProvider([] { return std::shared_ptr<void>(); }) {}

void AbstractConnectionFactoryLegacy::SetSessionManager(std::weak_ptr<oxsessionmanagement::ISessionManager> manager) {
  std::lock_guard lock(m_mutex);
  m_sessionManager = std::move(manager);
}

void AbstractConnectionFactoryLegacy::SetSessionFactory(std::weak_ptr<oxbasesession::IAbstractSessionFactory> factory) {
  std::lock_guard lock(m_mutex);
  m_sessionFactory = std::move(factory);
}

void AbstractConnectionFactoryLegacy::SetExtension(std::shared_ptr<void> extension) {
  // The one replaced goes after the lock is released.
  std::lock_guard lock(m_mutex);
  // The parameter now holds the old extension and outlives the lock guard, so a destructor that
  // calls back into this object does not block on the mutex.
  std::swap(m_extension, extension);
}

std::shared_ptr<oxsessionmanagement::ISessionManager> AbstractConnectionFactoryLegacy::GetSessionManager() const {
  std::lock_guard lock(m_mutex);
  // Empty when no manager was set or its last owner has let it go.
  return m_sessionManager.lock();
}

std::shared_ptr<oxbasesession::IAbstractSessionFactory> AbstractConnectionFactoryLegacy::GetSessionFactory() const {
  std::lock_guard lock(m_mutex);
  return m_sessionFactory.lock();
}

}  // namespace oxapplication
