#include "core/runtime/WorkerInbox.h"

#include <boost/format.hpp>

#include <utility>

#include "core/runtime/Logging.h"

namespace oxshared {

WorkerInbox::~WorkerInbox() = default;

bool WorkerInbox::Push(CommandPtr command) {
  if (!command) return false;
  std::uint64_t dropped = 0;
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped) return false;
    if (m_commands.size() < kCapacity) {
      m_commands.push_back(std::move(command));
      m_wake.notify_one();
      return true;
    }
    dropped = ++m_dropped;
  }
  // The refused command is released here, outside the mutex, and so is the log line written:
  // an inbox's first drop always, later ones as the flood limit lets them.
  const boost::wformat line = boost::wformat(L"PushCommand: inbox full (%1% commands), %2% commands dropped") %
                              kCapacity % dropped;
  if (dropped == 1) {
    oxhelper::LogFormatted(line, 300);
  } else {
    static const int place = 0;
    oxhelper::LogRateLimited(300, &place, line);
  }
  return false;
}

WorkerInbox::CommandPtr WorkerInbox::Take() {
  std::unique_lock lock(m_mutex);
  m_wake.wait(lock, [this] { return m_stopped || !m_commands.empty(); });
  if (m_stopped) return nullptr;
  CommandPtr command = std::move(m_commands.front());
  m_commands.pop_front();
  return command;
}

WorkerInbox::CommandPtr WorkerInbox::TryTake() {
  std::lock_guard lock(m_mutex);
  if (m_stopped || m_commands.empty()) return nullptr;
  CommandPtr command = std::move(m_commands.front());
  m_commands.pop_front();
  return command;
}

void WorkerInbox::Stop() {
  std::deque<CommandPtr> dropped;
  {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    dropped.swap(m_commands);
    m_wake.notify_all();
  }
  // The dropped commands are released here, outside the mutex.
}

bool WorkerInbox::IsStopped() const {
  std::lock_guard lock(m_mutex);
  return m_stopped;
}

std::size_t WorkerInbox::Size() const {
  std::lock_guard lock(m_mutex);
  return m_commands.size();
}

std::uint64_t WorkerInbox::DroppedCount() const {
  std::lock_guard lock(m_mutex);
  return m_dropped;
}

bool PushCommand(WorkerInbox& inbox, WorkerInbox::CommandPtr command) { return inbox.Push(std::move(command)); }

}  // namespace oxshared
