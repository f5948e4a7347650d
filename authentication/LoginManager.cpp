/*
 * Keeps the running logins in a list of session ID and login, so that a session has at most one
 * entry and all can be cancelled together. AddLogin tests and inserts under one lock, RemoveLogin
 * takes out a single entry and reports when the last one goes, and CancelAll closes the list
 * before it cancels.
 */
#include "authentication/LoginManager.h"

#include "network/session/CConnectParam.h"

#include <algorithm>

namespace oxshared {

std::shared_ptr<LoginManager> LoginManager::GetInstance() {
  static const std::shared_ptr<LoginManager> instance = std::make_shared<LoginManager>();
  return instance;
}

LoginManager::LoginManager() = default;

LoginManager::~LoginManager() = default;

std::shared_ptr<ILoginRegistryEntry> LoginManager::FindLogin(std::int32_t sessionId) const {
  std::lock_guard lock(m_mutex);
  for (const auto& [registeredId, login] : m_logins) {
    if (registeredId == sessionId) return login;
  }
  return nullptr;
}

bool LoginManager::AddLogin(const std::shared_ptr<ILoginRegistryEntry>& login) {
  if (!login) return false;
  const std::shared_ptr<CConnectParam> param = login->GetConnectParam();
  const std::int32_t sessionId = param ? param->GetSessionID() : 0;
  std::lock_guard lock(m_mutex);
  // Tested under the same lock as the insertion, so no login can slip in after CancelAll has taken
  // the list.
  if (m_stopped) return false;
  const bool taken = std::any_of(m_logins.begin(), m_logins.end(),
                                 [sessionId](const auto& entry) { return entry.first == sessionId; });
  if (taken) return false;
  m_logins.emplace_back(sessionId, login);
  return true;
}

void LoginManager::RemoveLogin(const std::weak_ptr<ILoginRegistryEntry>& login) {
  const std::shared_ptr<ILoginRegistryEntry> target = login.lock();
  if (!target) return;
  // Declared outside the locked block, so that the list's reference is released only after the
  // mutex.
  std::shared_ptr<ILoginRegistryEntry> removed;
  bool allEnded = false;
  {
    std::lock_guard lock(m_mutex);
    // Matched by the object, not by session ID, so a login that was refused cannot take out the
    // registered one of the same session.
    const auto found =
        std::find_if(m_logins.begin(), m_logins.end(), [&target](const auto& entry) { return entry.second == target; });
    if (found == m_logins.end()) return;
    removed = std::move(found->second);
    m_logins.erase(found);
    allEnded = m_logins.empty();
  }
  if (allEnded && m_allEnded.num_slots() != 0) m_allEnded(-1);
}

void LoginManager::CancelAll() {
  std::vector<std::pair<std::int32_t, std::shared_ptr<ILoginRegistryEntry>>> logins;
  {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    // With the list emptied here, a login that removes itself during Cancel finds no entry, and
    // the all-ended signal is not raised for it.
    logins.swap(m_logins);
  }
  for (const auto& entry : logins) entry.second->Cancel();
}

bool LoginManager::IsStopped() const {
  std::lock_guard lock(m_mutex);
  return m_stopped;
}

boost::signals2::connection LoginManager::ConnectAllEnded(const AllEndedSignal::slot_type& slot) {
  return m_allEnded.connect(slot);
}

}  // namespace oxshared
