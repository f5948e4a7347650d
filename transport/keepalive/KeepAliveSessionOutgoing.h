#pragma once
// The device's own keep-alive connection as a state machine over the
// keep-alive session's send queue: connect to the keep-alive server (host and
// port), follow the connection through connected, channel initialised and
// running, and after an end or a failure wait and connect again.
//
//   0 created | 1 connecting | 2 connected, waiting for the server's identify
//   | 3 channel initialised, queue being rebuilt | 4 running (queued commands
//   are sent) | 5 waiting to reconnect | 6 stopped
//
// The subclass (the keep-alive client) makes the connection in
// CreateKeepaliveChannel and fills the hooks. The five callbacks it hands to
// the connection's keep-alive handler run on this object's strand and are
// ignored for a session other than the current one. A connection attempt
// that produces no session at all takes the failure path at once (next
// attempt after 1 s; in state 6 it completes a stop).
//
// All state changes run on the keep-alive session's strand.

#include "core/runtime/DeadlineTimer.h"
#include "transport/keepalive/KeepAliveSession.h"

#include <atomic>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace oxasiolib {

class KeepAliveSessionOutgoing : public KeepAliveSession {
 public:
  using SessionCallback = std::function<void(const std::shared_ptr<IRemoteSession>&)>;

  enum State : std::int32_t {
    State_Created = 0,
    State_Connecting = 1,
    State_Connected = 2,
    State_ChannelInitialized = 3,
    State_Running = 4,
    State_WaitingToReconnect = 5,
    State_Stopped = 6,
  };
  // Seconds before the next attempt after a failure or an end.
  static constexpr int kReconnectSeconds = 1;

  // On the shared I/O service with the default timers unless given.
  KeepAliveSessionOutgoing(std::wstring host, std::int32_t port);
  KeepAliveSessionOutgoing(std::wstring host, std::int32_t port, boost::asio::io_context& io,
                           const oxhelper::DeadlineTimerFactory& timers);
  ~KeepAliveSessionOutgoing() override;

  void KeepAliveChannelInitialized(const std::shared_ptr<IRemoteSession>& session) override;
  void SendCompleteQueue() override;
  bool IsKeepAliveRunning() override { return m_state == State_Running; }
  void HandleStartKeepAlive() override;
  void HandleStopKeepAlive() override;

  virtual void Connect();
  virtual void ConnectKeepAlive();
  virtual void OnKeepAliveChannelInitialized(const std::shared_ptr<IRemoteSession>& session);
  virtual void HandleKeepAliveInitialized();
  virtual void HandleKeepAliveEnded();
  virtual void OnReconnectAttempt();
  // A new attempt is due in `seconds` (state 5, the timer armed).
  virtual void OnReconnectScheduled(int seconds);
  virtual void OnReconnectRequested();
  virtual void HandleConnectFailure();
  // Makes the connection and its remote session, whose keep-alive handler
  // calls the five callbacks; the session, or empty when none could be made.
  virtual std::shared_ptr<IRemoteSession> CreateKeepaliveChannel(const std::string& host, std::int32_t port,
                                                                 SessionCallback connectSuccess,
                                                                 SessionCallback connectEnded,
                                                                 SessionCallback connectFailure,
                                                                 SessionCallback reconnect,
                                                                 SessionCallback channelInitialized) = 0;

  // In states 0, 5 and 6 nothing; otherwise state 5 and, after `seconds`, a new attempt.
  void ScheduleReconnect(int seconds);

  // On the strand (or when nothing else runs).
  std::int32_t GetState() const { return m_state; }
  std::uint32_t GetServerClientID() const { return m_serverClientID; }
  const std::wstring& GetHost() const { return m_host; }
  std::int32_t GetPort() const { return m_port; }

 protected:
  // For the keep-alive client (on the strand): where the next connection
  // goes, and the state a completed stop leaves (idle).
  void SetServer(std::wstring host, std::int32_t port) {
    m_host = std::move(host);
    m_port = port;
  }
  void SetState(State state) { m_state = state; }

 private:
  void ConnectSuccessHandler(const std::shared_ptr<IRemoteSession>& session);
  void ConnectEndedHandler(const std::shared_ptr<IRemoteSession>& session);
  void ConnectFailureHandler(const std::shared_ptr<IRemoteSession>& session);
  void ReconnectHandler(const std::shared_ptr<IRemoteSession>& session);
  // The failure path of an attempt (states 1 and 6).
  void HandleAttemptFailed();
  // False (with its Warning line) for a session other than the current one.
  bool IsCurrentSession(const wchar_t* operation, const std::shared_ptr<IRemoteSession>& session) const;
  void LogUnexpectedState(const wchar_t* operation) const;
  // A callback that runs the member on the strand.
  SessionCallback OnStrand(void (KeepAliveSessionOutgoing::*member)(const std::shared_ptr<IRemoteSession>&));

  // Read by other threads (state queries); changed on the session's strand.
  std::atomic<std::int32_t> m_state{State_Created};
  std::unique_ptr<oxhelper::IDeadlineTimer> m_reconnectTimer;
  std::wstring m_host;
  std::int32_t m_port = 0;
  std::uint32_t m_serverClientID = 0;
};

}  // namespace oxasiolib
