/*
 * Keeps the latest command per session ID until it is taken, for at most kMaxSessions sessions.
 * The map finds a command; the list of session IDs runs from the longest untouched to the newest,
 * and each map entry holds an iterator to its list node, so both must change together under the
 * mutex.
 */
#include "app/sessions/EarlyCommandBuffer.h"

#include "core/runtime/Logging.h"

#include <boost/format.hpp>

#include <optional>

namespace oxsessionmanagement {

void EarlyCommandBuffer::Store(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command) return;
  const std::int32_t sessionId = command->GetParamInt(oxhelper::BCommandParam::ChannelSessionId).second;
  std::optional<std::uint64_t> droppedSoFar;
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_commands.find(sessionId);
    if (it != m_commands.end()) {
      it->second.command = command;
      // Splicing moves the node without invalidating the stored iterator, so the entry needs no
      // new age.
      m_ages.splice(m_ages.end(), m_ages, it->second.age);
    } else {
      if (m_commands.size() >= kMaxSessions) {
        // The map goes first because its key is read from the list's front.
        m_commands.erase(m_ages.front());
        m_ages.pop_front();
        droppedSoFar = ++m_dropped;
      }
      m_ages.push_back(sessionId);
      m_commands.emplace(sessionId, Entry{command, std::prev(m_ages.end())});
    }
  }
  if (droppedSoFar) {
    static const int place = 0;
    oxhelper::LogRateLimited(300, &place,
                             boost::wformat(L"SessionManager: early-command buffer full, %1% commands dropped") %
                                 *droppedSoFar);
  }
}

std::shared_ptr<oxhelper::BCommand> EarlyCommandBuffer::Take(std::int32_t sessionId) {
  std::lock_guard lock(m_mutex);
  const auto it = m_commands.find(sessionId);
  if (it == m_commands.end()) return nullptr;
  std::shared_ptr<oxhelper::BCommand> command = std::move(it->second.command);
  m_ages.erase(it->second.age);
  m_commands.erase(it);
  return command;
}

std::size_t EarlyCommandBuffer::Size() const {
  std::lock_guard lock(m_mutex);
  return m_commands.size();
}

}  // namespace oxsessionmanagement
