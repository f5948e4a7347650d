/*
 * Finds a session's connection parameters by ID, first among weakly held entries and then through
 * a login registry. Look-ups copy the live entries under the mutex and search the copy after
 * releasing it, so the objects' own code does not run under the lock. Expired entries are passed
 * over in look-ups and removed when the next one is added.
 */
#include "app/sessions/ConnectionParamManager.h"

#include <utility>

#include "authentication/ILoginRegistryEntry.h"
#include "authentication/LoginManager.h"
#include "network/session/CConnectParam.h"

namespace oxshared {

ConnectionParamManager::ConnectionParamManager(std::shared_ptr<LoginManager> logins) : m_logins(std::move(logins)) {}

ConnectionParamManager::~ConnectionParamManager() { Clear(); }

void ConnectionParamManager::AddConnectionParams(const std::weak_ptr<CConnectParam>& connectParams) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_entries, [](const std::weak_ptr<CConnectParam>& entry) { return entry.expired(); });
  // Duplicates are not filtered; of two live objects with the same session ID the earlier one is
  // found.
  m_entries.push_back(connectParams);
}

std::shared_ptr<CConnectParam> ConnectionParamManager::GetConnectionParams(std::int32_t sessionId) {
  // The live objects, in order, asked outside the lock (the last reference
  // to one may go with this copy, which is dropped outside it too).
  std::vector<std::shared_ptr<CConnectParam>> live;
  {
    std::lock_guard lock(m_mutex);
    live.reserve(m_entries.size());
    for (const std::weak_ptr<CConnectParam>& entry : m_entries) {
      if (std::shared_ptr<CConnectParam> params = entry.lock()) live.push_back(std::move(params));
    }
  }
  for (const std::shared_ptr<CConnectParam>& params : live) {
    if (params->GetSessionID() == sessionId) return params;
  }
  const std::shared_ptr<LoginManager> logins = m_logins ? m_logins : LoginManager::GetInstance();
  if (!logins || logins->IsStopped()) return nullptr;
  const std::shared_ptr<ILoginRegistryEntry> login = logins->FindLogin(sessionId);
  return login ? login->GetConnectParam() : nullptr;
}

void ConnectionParamManager::Clear() {
  // Declared before the lock so that it is destroyed after it: the old entries are released with
  // the mutex free.
  std::vector<std::weak_ptr<CConnectParam>> dropped;
  std::lock_guard lock(m_mutex);
  dropped.swap(m_entries);
}

std::size_t ConnectionParamManager::EntryCount() const {
  std::lock_guard lock(m_mutex);
  return m_entries.size();
}

}  // namespace oxshared
