#pragma once
// One member of a group of outgoing sessions started together (session type
// 3): pending while it logs in, reporting its login steps (states 1 to 11)
// to its listeners, and using the login notifier it is given (its group's).

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>
#include <mutex>

#include "app/sessions/AbstractPendingLoginOutgoingSession.h"

namespace oxsessionmanagement {

class PendingLoginOutgoingSession : public AbstractPendingLoginOutgoingSession {
 public:
  static constexpr std::int32_t kSessionType = 3;

  PendingLoginOutgoingSession(std::int32_t sessionId, std::shared_ptr<oxshared::CConnectParam> param,
                              std::weak_ptr<oxshared::INetworkSideChannel> channel);

  boost::signals2::connection ConnectStateChanged(const StateSlot& slot) override;
  std::shared_ptr<oxsessionoutgoing::LoginGroupNotifier> GetLoginObject() const override;
  void SetLoginObject(std::shared_ptr<oxsessionoutgoing::LoginGroupNotifier> notifier);
  // A login step of the session: the listeners run on the calling thread.
  void ReportState(int state) { m_stateChanged(state); }

 private:
  boost::signals2::signal<void(int)> m_stateChanged;
  mutable std::mutex m_loginMutex;
  std::shared_ptr<oxsessionoutgoing::LoginGroupNotifier> m_login;  // under m_loginMutex
};

}  // namespace oxsessionmanagement
