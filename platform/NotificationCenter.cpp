#include "platform/NotificationCenter.h"

#include <algorithm>

namespace oxplatform {

NotificationCenter& NotificationCenter::DefaultCenter() {
  static NotificationCenter center;
  return center;
}

NotificationCenter::ObserverToken NotificationCenter::AddObserver(const std::string& name, Block block) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const ObserverToken token = m_nextToken++;
  m_entries.push_back({token, name, std::make_shared<Block>(std::move(block))});
  return token;
}

void NotificationCenter::RemoveObserver(ObserverToken token) {
  std::shared_ptr<Block> released;  // destroyed outside the lock
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it =
      std::find_if(m_entries.begin(), m_entries.end(), [token](const Entry& e) { return e.token == token; });
  if (it == m_entries.end()) return;
  released = std::move(it->block);
  m_entries.erase(it);
}

void NotificationCenter::PostNotification(const std::string& name, const void* object, const UserInfo& userInfo) {
  std::vector<Entry> targets;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Entry& e : m_entries)
      if (e.name.empty() || e.name == name) targets.push_back(e);
  }
  const Notification notification{name, object, userInfo};
  for (const Entry& target : targets) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      const bool stillRegistered = std::any_of(m_entries.begin(), m_entries.end(),
                                               [&](const Entry& e) { return e.token == target.token; });
      if (!stillRegistered) continue;
    }
    if (*target.block) (*target.block)(notification);
  }
}

}  // namespace oxplatform
