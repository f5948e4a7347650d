#include "platform/NotificationCenter.h"

#include <algorithm>
#include <optional>

namespace oxplatform {

NotificationCenter& NotificationCenter::DefaultCenter() {
  // Never destroyed: observers are removed by destructors that may run
  // during the process's exit, after the statics of this file are gone (a
  // handler still queued on the I/O service when it is torn down releases
  // the objects it holds then).
  static NotificationCenter* const center = new NotificationCenter;
  return *center;
}

NotificationCenter::ObserverToken NotificationCenter::AddObserver(const std::string& name, Block block) {
  return AddObserver(name, nullptr, std::move(block));
}

NotificationCenter::ObserverToken NotificationCenter::AddObserver(const std::string& name, const void* sender,
                                                                  Block block) {
  auto shared = std::make_shared<Block>(std::move(block));
  std::lock_guard<std::mutex> lock(m_mutex);
  const ObserverToken token = m_nextToken++;
  m_entries.push_back({token, name, sender, std::move(shared)});
  return token;
}

void NotificationCenter::RemoveObserver(ObserverToken token) {
  std::shared_ptr<Block> released;  // destroyed after unlocking
  std::unique_lock<std::mutex> lock(m_mutex);
  const auto it =
      std::find_if(m_entries.begin(), m_entries.end(), [token](const Entry& e) { return e.token == token; });
  if (it == m_entries.end()) return;
  released = std::move(it->block);
  m_entries.erase(it);
  m_calls.WaitForOtherThreads(lock, token);
  lock.unlock();
}

void NotificationCenter::PostNotification(const std::string& name, const void* object, const UserInfo& userInfo) {
  std::vector<ObserverToken> targets;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Entry& e : m_entries)
      if ((e.name.empty() || e.name == name) && (!e.sender || e.sender == object)) targets.push_back(e.token);
  }
  const Notification notification{name, object, userInfo};
  for (const ObserverToken token : targets) {
    std::shared_ptr<Block> block;  // released after the call has ended
    std::optional<ObserverCalls::Call> call;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      const auto it =
          std::find_if(m_entries.begin(), m_entries.end(), [token](const Entry& e) { return e.token == token; });
      if (it == m_entries.end()) continue;  // removed meanwhile
      block = it->block;
      call.emplace(m_calls, m_mutex, token);
    }
    if (*block) (*block)(notification);
  }
}

}  // namespace oxplatform
