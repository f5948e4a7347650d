#pragma once
// A process-wide list of the module managers of one side, one per session ID,
// under one mutex. Nothing is called under the mutex but the managers'
// constructor and their session ID: a manager taken out is de-initialised by
// the caller, after the mutex is released.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace oxremotesupport {

template <class Manager>
class RSModuleManagerRegistry {
 public:
  // The manager of the session ID, made and appended when there is none.
  std::shared_ptr<Manager> Get(std::int32_t sessionId) {
    std::lock_guard lock(m_mutex);
    if (std::shared_ptr<Manager> found = FindLocked(sessionId)) return found;
    auto manager = std::make_shared<Manager>(sessionId);
    m_managers.push_back(manager);
    return manager;
  }
  // The manager of the session ID, or none.
  std::shared_ptr<Manager> Find(std::int32_t sessionId) const {
    std::lock_guard lock(m_mutex);
    return FindLocked(sessionId);
  }
  // Unlinks the manager of the session ID and hands it over (none when
  // unknown); `last`, when given, tells whether no manager is left.
  std::shared_ptr<Manager> Take(std::int32_t sessionId, bool* last = nullptr) {
    std::lock_guard lock(m_mutex);
    const auto it = std::find_if(m_managers.begin(), m_managers.end(),
                                 [sessionId](const auto& manager) { return manager->GetSessionID() == sessionId; });
    if (it == m_managers.end()) return nullptr;
    std::shared_ptr<Manager> taken = std::move(*it);
    m_managers.erase(it);
    if (last) *last = m_managers.empty();
    return taken;
  }

 private:
  std::shared_ptr<Manager> FindLocked(std::int32_t sessionId) const {
    for (const auto& manager : m_managers) {
      if (manager->GetSessionID() == sessionId) return manager;
    }
    return nullptr;
  }

  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<Manager>> m_managers;
};

}  // namespace oxremotesupport
