/*
 * Completion and registration decide under one mutex whether a callback is queued or run directly,
 * so none slips in between.
 */
#include "encryption/securenetwork/SecureNetworkRequest.h"

#include "core/runtime/Logging.h"

#include <exception>
#include <utility>

namespace oxencrypt {

SecureNetworkRequest::~SecureNetworkRequest() {
  // An exception leaving a destructor would terminate the process.
  try {
    Complete(false);
  } catch (const std::exception& e) {
    oxhelper::LogException(L"SecureNetworkRequest: completion at destruction", e);
  }
}

void SecureNetworkRequest::Complete(bool result) {
  std::vector<Callback> waiting;
  {
    std::lock_guard lock(m_mutex);
    if (m_completed) return;
    m_completed = true;
    m_result = result;
    // Taken out under the lock, so callbacks can call back into this request without deadlock.
    waiting.swap(m_waiting);
  }
  for (const auto& callback : waiting) callback(result);
}

void SecureNetworkRequest::Then(Callback callback) {
  if (!callback) return;
  bool result = false;
  {
    std::lock_guard lock(m_mutex);
    if (!m_completed) {
      m_waiting.push_back(std::move(callback));
      return;
    }
    // Fixed once completed, so the copy stays right after unlocking.
    result = m_result;
  }
  callback(result);
}

bool SecureNetworkRequest::IsCompleted() const {
  std::lock_guard lock(m_mutex);
  return m_completed;
}

}  // namespace oxencrypt
