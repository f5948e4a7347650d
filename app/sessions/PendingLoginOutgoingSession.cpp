/*
 * Adds a state signal and an exchangeable login notifier to the pending session. The notifier has
 * its own mutex and is returned as a shared copy, so a caller can go on using it after another was
 * set.
 */
#include "app/sessions/PendingLoginOutgoingSession.h"

#include <utility>

#include "app/sessions/LoginGroupNotifier.h"

namespace oxsessionmanagement {

PendingLoginOutgoingSession::PendingLoginOutgoingSession(std::int32_t sessionId,
                                                         std::shared_ptr<oxshared::CConnectParam> param,
                                                         std::weak_ptr<oxshared::INetworkSideChannel> channel)
    : AbstractPendingLoginOutgoingSession(sessionId, kSessionType, std::move(channel)) {
  SetConnectParam(std::move(param));
}

boost::signals2::connection PendingLoginOutgoingSession::ConnectStateChanged(const StateSlot& slot) {
  return m_stateChanged.connect(slot);
}

std::shared_ptr<oxsessionoutgoing::LoginGroupNotifier> PendingLoginOutgoingSession::GetLoginObject() const {
  std::lock_guard lock(m_loginMutex);
  return m_login;
}

void PendingLoginOutgoingSession::SetLoginObject(std::shared_ptr<oxsessionoutgoing::LoginGroupNotifier> notifier) {
  // Declared before the lock and so destroyed after it: if this was the last reference, the old
  // notifier is freed with the mutex released.
  std::shared_ptr<oxsessionoutgoing::LoginGroupNotifier> previous;
  std::lock_guard lock(m_loginMutex);
  previous = std::exchange(m_login, std::move(notifier));
}

}  // namespace oxsessionmanagement
