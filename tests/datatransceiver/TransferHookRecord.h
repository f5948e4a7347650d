#pragma once
// What a test transfer's status hooks were told, in order, from any thread.
// Header-only and free of the test framework.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace oxtest::datatransceiver {

class TransferHookRecord {
 public:
  // "started", "aborted", "completed", "restarted", "closed", or
  // "acknowledged <bytes>".
  void Note(std::string event) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
  }
  void Acknowledged(std::uint32_t bytes) {
    std::lock_guard lock(m_mutex);
    m_events.push_back("acknowledged " + std::to_string(bytes));
    m_acknowledged.push_back(bytes);
  }

  std::vector<std::string> Events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  std::vector<std::uint32_t> AcknowledgedBytes() const {
    std::lock_guard lock(m_mutex);
    return m_acknowledged;
  }
  std::size_t Count(const std::string& event) const {
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(std::count(m_events.begin(), m_events.end(), event));
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_events;
  std::vector<std::uint32_t> m_acknowledged;
};

}  // namespace oxtest::datatransceiver
