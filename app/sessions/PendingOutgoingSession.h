#pragma once
// The outgoing register's entry of a session that has been requested but does
// not run yet. It keeps the latest per-session command that came early
// (class 2, type 21) for the session that will run in its place, and ending
// it tells the network side to end the session (class 2, type 4).
//
// Threads: any. The buffered command has a mutex of its own; the close
// signal runs its slots on the thread that fires it.

#include <cstdint>
#include <memory>
#include <mutex>

#include "app/sessions/IOutgoingSessionEntry.h"

namespace oxshared {
class INetworkSideChannel;
}

namespace oxsessionmanagement {

class PendingOutgoingSession : public IOutgoingSessionEntry {
 public:
  // The end of a session towards the network side, and where it goes.
  static constexpr std::uint8_t kEndClass = 2;
  static constexpr std::uint8_t kEndType = 4;
  static constexpr std::uint32_t kEndProcessTypes = 0xFCFFF;

  PendingOutgoingSession(std::int32_t sessionId, std::int32_t sessionType,
                         std::weak_ptr<oxshared::INetworkSideChannel> channel);
  PendingOutgoingSession(const PendingOutgoingSession&) = delete;
  PendingOutgoingSession& operator=(const PendingOutgoingSession&) = delete;

  std::int32_t GetSessionType() const override { return m_sessionType; }
  std::shared_ptr<oxshared::CConnectParam> GetConnectParam() const override;
  std::int32_t GetSessionID() const override { return m_sessionId; }
  // Keeps a class-2 type-21 command (the latest); every other is not taken.
  bool HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  // Asks the network side to end the session; the reason is not sent.
  void End(std::int32_t reason) override;
  std::shared_ptr<oxbasesession::ISessionEndpointServer> GetSession() const override { return nullptr; }
  SessionState GetState() const override { return SessionState::Pending; }
  void TakeOver(const std::shared_ptr<IOutgoingSessionEntry>&) override {}
  void NotifyClosed(bool flag) override { m_closed(flag); }
  boost::signals2::connection ConnectClosed(const ClosedSignal::slot_type& slot) override;
  bool IsSpecialEntry() const override { return false; }
  std::shared_ptr<oxsessionoutgoing::LoginGroupNotifier> GetLoginObject() const override { return nullptr; }

  std::shared_ptr<oxhelper::BCommand> GetBufferedCommand() const;

 protected:
  void SetConnectParam(std::shared_ptr<oxshared::CConnectParam> param);

 private:
  const std::int32_t m_sessionId;
  const std::int32_t m_sessionType;
  const std::weak_ptr<oxshared::INetworkSideChannel> m_channel;
  mutable std::mutex m_mutex;
  std::shared_ptr<oxshared::CConnectParam> m_connectParam;  // under m_mutex
  std::shared_ptr<oxhelper::BCommand> m_buffered;           // under m_mutex
  ClosedSignal m_closed;
};

}  // namespace oxsessionmanagement
