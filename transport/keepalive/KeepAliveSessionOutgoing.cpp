/*
 * Drives one outgoing connection through connect, identify, run and retry. ConnectKeepAlive asks
 * the subclass for a session and gives it five callbacks, which OnStrand moves onto the strand.
 * Each handler first checks that the session is the current one, then that the state allows the
 * event, and otherwise returns without acting on it. Ends and failures meet in ScheduleReconnect,
 * whose timer leads back to Connect unless a stop came first. The state also gates the base class,
 * which sends queued commands only in State_Running.
 */
#include "transport/keepalive/KeepAliveSessionOutgoing.h"

#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "transport/session/IRemoteSession.h"

#include <boost/format.hpp>

#include <utility>

namespace oxasiolib {

KeepAliveSessionOutgoing::KeepAliveSessionOutgoing(std::wstring host, std::int32_t port)
    : KeepAliveSessionOutgoing(std::move(host), port, oxhelper::GetIOService(), {}) {}

KeepAliveSessionOutgoing::KeepAliveSessionOutgoing(std::wstring host, std::int32_t port, boost::asio::io_context& io,
                                                   const oxhelper::DeadlineTimerFactory& timers)
    : KeepAliveSession(io),
      m_reconnectTimer(oxhelper::MakeDeadlineTimer(io, timers)),
      m_host(std::move(host)),
      m_port(port) {}

KeepAliveSessionOutgoing::~KeepAliveSessionOutgoing() = default;

void KeepAliveSessionOutgoing::HandleStartKeepAlive() {
  // Set before connecting, because both the success handler and the failure path check for this
  // state.
  m_state = State_Connecting;
  Connect();
}

void KeepAliveSessionOutgoing::HandleStopKeepAlive() {
  // The state changes first, so a timer wait that has already expired and is queued on the strand
  // finds State_Stopped and does not reconnect.
  m_state = State_Stopped;
  m_reconnectTimer->Cancel();
}

void KeepAliveSessionOutgoing::Connect() { ConnectKeepAlive(); }

// The returned callback owns a shared pointer to this object, which therefore lives at least as
// long as the connection keeps the callback. Virtual members are still resolved at the call, so a
// subclass override is reached.
KeepAliveSessionOutgoing::SessionCallback KeepAliveSessionOutgoing::OnStrand(
    void (KeepAliveSessionOutgoing::*member)(const std::shared_ptr<IRemoteSession>&)) {
  std::shared_ptr<KeepAliveSessionOutgoing> self =
      std::static_pointer_cast<KeepAliveSessionOutgoing>(shared_from_this());
  return [self, member](const std::shared_ptr<IRemoteSession>& session) {
    boost::asio::dispatch(self->GetStrand(), [self, member, session]() { ((*self).*member)(session); });
  };
}

void KeepAliveSessionOutgoing::ConnectKeepAlive() {
  std::shared_ptr<IRemoteSession> session = CreateKeepaliveChannel(
      oxhelper::WStringToString(m_host), m_port, OnStrand(&KeepAliveSessionOutgoing::ConnectSuccessHandler),
      OnStrand(&KeepAliveSessionOutgoing::ConnectEndedHandler),
      OnStrand(&KeepAliveSessionOutgoing::ConnectFailureHandler),
      OnStrand(&KeepAliveSessionOutgoing::ReconnectHandler),
      OnStrand(static_cast<void (KeepAliveSessionOutgoing::*)(const std::shared_ptr<IRemoteSession>&)>(
          &KeepAliveSessionOutgoing::KeepAliveChannelInitialized)));
  // A null session is only logged by this call and the expected ID stays as it was, so the check
  // below has to handle the failure.
  HandleNewRemoteSession(session);
  // Without a session no callback will ever come: fail the attempt here.
  if (!session && (m_state == State_Connecting || m_state == State_Stopped)) HandleAttemptFailed();
}

// A null session is treated as ID 0, which is also the expected ID before the first session is
// set.
bool KeepAliveSessionOutgoing::IsCurrentSession(const wchar_t* operation,
                                                const std::shared_ptr<IRemoteSession>& session) const {
  const std::uint64_t id = session ? session->GetID() : 0;
  if (id == GetExpectedSessionID()) return true;
  if (oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(boost::wformat(L"KeepAliveSessionOutgoing[%1%]::%2%(): RemoteSession %3% does not match "
                                          L"expected RemoteSession %4%") %
                               m_host % operation % id % GetExpectedSessionID(),
                           200);
  }
  return false;
}

void KeepAliveSessionOutgoing::LogUnexpectedState(const wchar_t* operation) const {
  if (oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(
        boost::wformat(L"KeepAliveSessionOutgoing[%1%]::%2%(): State is %3%") % m_host % operation % m_state, 200);
  }
}

void KeepAliveSessionOutgoing::ConnectSuccessHandler(const std::shared_ptr<IRemoteSession>& session) {
  if (!IsCurrentSession(L"ConnectSuccessHandler", session)) return;
  // A success that arrives after a stop must not move the state back to connected.
  if (m_state != State_Connecting) {
    LogUnexpectedState(L"ConnectSuccessHandler");
    return;
  }
  m_state = State_Connected;
  if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(
        boost::wformat(L"KeepAliveSessionOutgoing::ConnectSuccessHandler(): KeepAliveConnect to %1% successful") %
            m_host,
        100);
  }
}

// Runs once per connection, since it leaves State_Connected at once and a repeated identify is
// then only logged.
void KeepAliveSessionOutgoing::KeepAliveChannelInitialized(const std::shared_ptr<IRemoteSession>& session) {
  if (!IsCurrentSession(L"KeepAliveChannelInitialized", session)) return;
  if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(boost::wformat(L"KeepAliveSessionOutgoing::KeepAliveChannelInitialized(): "
                                          L"KeepAliveConnection to %1% initialized") %
                               m_host,
                           100);
  }
  if (m_state != State_Connected) {
    LogUnexpectedState(L"KeepAliveChannelInitialized");
    return;
  }
  m_state = State_ChannelInitialized;
  m_serverClientID = session->GetClientID();
  // The order matters: the base call empties the requeue lists, the hook may then fill them, and
  // SendCompleteQueue merges them into the queue. A hook called earlier would lose its entries.
  KeepAliveSession::KeepAliveChannelInitialized(session);
  OnKeepAliveChannelInitialized(session);
  SendCompleteQueue();
}

void KeepAliveSessionOutgoing::SendCompleteQueue() {
  if (m_state != State_ChannelInitialized) {
    LogUnexpectedState(L"SendCompleteQueue");
    return;
  }
  // Must precede the base call, which ends in SendQueuedCommands; that sends nothing unless
  // IsKeepAliveRunning is already true.
  m_state = State_Running;
  KeepAliveSession::SendCompleteQueue();
  HandleKeepAliveInitialized();
}

void KeepAliveSessionOutgoing::ReconnectHandler(const std::shared_ptr<IRemoteSession>& session) {
  if (!IsCurrentSession(L"ReconnectHandler", session)) return;
  if (m_state != State_Running) {
    LogUnexpectedState(L"ReconnectHandler");
    return;
  }
  // Only the end is requested here and the state stays at running; the new attempt is scheduled
  // when ConnectEndedHandler is called.
  session->DisconnectAndEndSession(kEndReason);
  OnReconnectRequested();
}

void KeepAliveSessionOutgoing::ConnectEndedHandler(const std::shared_ptr<IRemoteSession>& session) {
  if (!IsCurrentSession(L"ConnectEndedHandler", session)) return;
  // State_Stopped is accepted because StopKeepAlive sets it before ending the session, and the
  // clean-up below is still needed then.
  if (m_state != State_Connected && m_state != State_ChannelInitialized && m_state != State_Running &&
      m_state != State_Stopped) {
    LogUnexpectedState(L"ConnectEndedHandler");
    return;
  }
  // This hook runs before the session is forgotten, so an override can still reach it through
  // GetRemoteSession while it is alive. On the failure path the hook comes after.
  HandleKeepAliveEnded();
  HandleEndRemoteSession();
  if (oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(
        boost::wformat(L"KeepAliveSessionOutgoing::ConnectEndedHandler(): KeepAliveConnection with %1% ended") %
            m_host,
        200);
  }
  // Does nothing after a stop, unless one of the hooks above has changed the state.
  ScheduleReconnect(kReconnectSeconds);
}

void KeepAliveSessionOutgoing::ConnectFailureHandler(const std::shared_ptr<IRemoteSession>& session) {
  if (!IsCurrentSession(L"ConnectFailureHandler", session)) return;
  // A stop can come while an attempt is under way, so its failure is also handled in
  // State_Stopped.
  if (m_state != State_Connecting && m_state != State_Stopped) {
    LogUnexpectedState(L"ConnectFailureHandler");
    return;
  }
  HandleAttemptFailed();
}

// Shared by the failure callback and by an attempt that gave no session. The base forgets the
// session before HandleConnectFailure runs, and the retry comes last so that it sees any state the
// hook has set.
void KeepAliveSessionOutgoing::HandleAttemptFailed() {
  HandleEndRemoteSession();
  HandleConnectFailure();
  oxhelper::LogFormatted(
      boost::wformat(L"KeepAliveSessionOutgoing::ConnectFailureHandler(): KeepAliveConnect to %1% failed") % m_host,
      400);
  ScheduleReconnect(kReconnectSeconds);
}

// Allows one pending retry at a time, because a second call finds State_WaitingToReconnect and
// returns. After an end in state 4 the state goes to 5, then after one second to 1, and Connect
// runs again.
void KeepAliveSessionOutgoing::ScheduleReconnect(int seconds) {
  if (m_state == State_Created || m_state == State_WaitingToReconnect || m_state == State_Stopped) return;
  m_state = State_WaitingToReconnect;
  std::shared_ptr<KeepAliveSessionOutgoing> self =
      std::static_pointer_cast<KeepAliveSessionOutgoing>(shared_from_this());
  oxhelper::AsyncWaitOn(*m_reconnectTimer, boost::posix_time::seconds(seconds), GetStrand(),
                        [self](const boost::system::error_code& error) {
                          // Cancelling normally reports an error, but a wait that had already
                          // expired does not, so the state is checked as well.
                          if (error || self->m_state != State_WaitingToReconnect) return;
                          self->m_state = State_Connecting;
                          self->OnReconnectAttempt();
                          self->Connect();
                        });
  OnReconnectScheduled(seconds);
}

// The hooks do nothing by default, so a subclass overrides just those it needs; only
// CreateKeepaliveChannel has to be supplied.
void KeepAliveSessionOutgoing::OnKeepAliveChannelInitialized(const std::shared_ptr<IRemoteSession>& /*session*/) {}
void KeepAliveSessionOutgoing::HandleKeepAliveInitialized() {}
void KeepAliveSessionOutgoing::HandleKeepAliveEnded() {}
void KeepAliveSessionOutgoing::OnReconnectAttempt() {}
void KeepAliveSessionOutgoing::OnReconnectScheduled(int /*seconds*/) {}
void KeepAliveSessionOutgoing::OnReconnectRequested() {}
void KeepAliveSessionOutgoing::HandleConnectFailure() {}

}  // namespace oxasiolib
