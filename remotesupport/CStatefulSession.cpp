/*
 * Stores the session's protocol values and returns copies read under a lock, so a result may
 * already be outdated when the caller uses it.
 */
#include "remotesupport/CStatefulSession.h"

namespace oxremotesupport {

CStatefulSession::~CStatefulSession() = default;

CStatefulSession::SessionState CStatefulSession::GetState() const {
  std::lock_guard lock(m_stateMutex);
  return m_state;
}

void CStatefulSession::SetState(SessionState state) {
  {
    std::lock_guard lock(m_stateMutex);
    m_state = state;
  }
  // Slots run even when the state was already this value, and they get the argument, not a fresh
  // read of m_state.
  m_stateChanged(state);
}

std::uint32_t CStatefulSession::GetPartnerState() const {
  std::lock_guard lock(m_partnerStateMutex);
  return m_partnerState;
}

bool CStatefulSession::SetPartnerState(std::uint32_t state) {
  std::lock_guard lock(m_partnerStateMutex);
  // The stored value starts at 1, so a first announcement of 1 returns false.
  if (m_partnerState == state) return false;
  m_partnerState = state;
  return true;
}

std::uint32_t CStatefulSession::GetTeardownSource() const {
  std::lock_guard lock(m_teardownSourceMutex);
  return m_teardownSource;
}

void CStatefulSession::SetTeardownSource(std::uint32_t source) {
  std::lock_guard lock(m_teardownSourceMutex);
  m_teardownSource = source;
}

boost::signals2::connection CStatefulSession::ConnectStateChanged(const StateChangedSignal::slot_type& slot) {
  return m_stateChanged.connect(slot);
}

}  // namespace oxremotesupport
