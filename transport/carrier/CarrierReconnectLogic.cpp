/*
 * Drives the reconnect of a TCP carrier. On the client side StartReconnectAsClient checks the
 * limits and either runs StartReconnectAsClientInternal at once or leaves that to the timer; the
 * internal step counts the attempt, attaches a new connection to the carrier and connects it.
 * FinishReconnectAsClient ends the cycle and clears the count. The number in m_delay ties a timer
 * callback to the wait that started it. The server side uses just the flag and the total.
 */
#include "transport/carrier/CarrierReconnectLogic.h"

#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/connection/CTcpConnection.h"
#include "transport/carrier/Carrier.h"
#include "transport/connection/ConnectionManager.h"
#include "transport/session/IRemoteSession.h"
#include "transport/connection/Port443Connection.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <utility>

namespace oxasiolib {

CarrierReconnectLogic::CarrierReconnectLogic(boost::asio::io_context& io, const oxhelper::DeadlineTimerFactory& timers)
    : m_io(io), m_timers(timers), m_timer(oxhelper::MakeDeadlineTimer(io, timers)) {}

bool CarrierReconnectLogic::StartReconnectAsClient(const std::shared_ptr<Carrier>& carrier, const std::string& host,
                                                   std::uint16_t port, int portClass, int protocol,
                                                   ConnectedHandler onConnected,
                                                   const std::optional<oxhelper::ProxyOptions>& proxy) {
  if (m_attempts >= kMaxAttempts) return false;
  if (!carrier->SupportsEndSession()) return false;
  m_reconnecting = true;
  // m_attempts counts the attempts already run: 0 gives no wait, 2 gives 4 s, and 3 gives min(9,
  // 5) = 5 s. It is at most 22 here, so the square stays within 484 and cannot overflow.
  const std::int32_t delay = std::min(m_attempts * m_attempts, kMaxDelaySeconds);
  if (delay == 0) {
    StartReconnectAsClientInternal(carrier, host, port, portClass, protocol, onConnected, proxy, {});
    return true;
  }
  const std::uint64_t wait = ++m_delay;
  // The attempt runs on the carrier's strand, and not once the carrier ends.
  oxhelper::AsyncWaitOn(*m_timer, boost::posix_time::seconds(delay), carrier->GetRemoteSession()->GetStrand(),
                        [this, carrier, host, port, portClass, protocol, onConnected = std::move(onConnected), proxy,
                         wait](const boost::system::error_code& error) {
                          // A wait that has expired reports no error even if it is cancelled
                          // afterwards, so its number is compared in addition to the error that
                          // the attempt checks.
                          if (wait != m_delay || carrier->IsEnding()) return;
                          StartReconnectAsClientInternal(carrier, host, port, portClass, protocol, onConnected, proxy,
                                                         error);
                        });
  return true;
}

void CarrierReconnectLogic::StartReconnectAsClientInternal(const std::shared_ptr<Carrier>& carrier,
                                                           const std::string& host, std::uint16_t port,
                                                           int portClass, int protocol,
                                                           const ConnectedHandler& onConnected,
                                                           const std::optional<oxhelper::ProxyOptions>& proxy,
                                                           const boost::system::error_code& error) {
  if (error) return;
  // Counted when the attempt runs, not when it is scheduled, so a cancelled wait uses up none of
  // the attempts.
  ++m_attempts;
  const std::shared_ptr<IRemoteSession> session = carrier->GetRemoteSession();
  if (carrier->GetType() != ICarrier::Type_Tcp) {
    oxhelper::LogFormatted(boost::wformat(L"CarrierReconnectLogic[%1%]::StartReconnectAsClientInternal: Not "
                                          L"Supported ConnectionType") %
                               session->GetID(),
                           400);
    return;
  }
  std::shared_ptr<CTcpConnectionBase> connection;
  if (protocol == IConnection::Port443) {
    connection = std::make_shared<Port443Connection>(m_io, m_timers);
  } else if (protocol == IConnection::RouterMasterSsl) {
    throw oxhelper::CException("SSL not implemented");
  } else {
    connection = std::make_shared<CTcpConnection>(m_io, portClass, protocol, m_timers);
  }
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"CarrierReconnectLogic[%1%]::StartReconnectAsClientInternal: %2%:%3%, "
                                          L"connection %4%") %
                               session->GetID() % oxhelper::StringToWString(host) % port %
                               connection->GetConnectionID(),
                           70);
  }
  // The carrier gets the connection before Connect starts, so even an attempt that fails early
  // belongs to the carrier, and its removal can bring the next one.
  connection->setRemoteSession(carrier);
  carrier->AddConnection(connection, static_cast<std::uint32_t>(session->GetReadBufferSize()));
  ConnectionManager::AddConnection(connection);
  // The callback captures the id instead of the session, so this capture does not prolong the
  // session's life.
  const std::uint64_t sessionId = session->GetID();
  connection->Connect(
      host, port, proxy,
      [onConnected, sessionId](ConnectResult result) {
        if (result != ConnectResult::Connected) return;  // the failed connection closes itself
        if (oxhelper::GetLogLevel() <= 100) {
          oxhelper::LogFormatted(boost::wformat(L"CarrierReconnectLogic[%1%]::StartReconnectAsClientInternal: TCP "
                                                L"connect successful") %
                                     sessionId,
                                 100);
        }
        // A TCP connect alone does not end the reconnect: the flag and the count stay until
        // FinishReconnectAsClient, so a connection lost before that still counts towards the
        // limit.
        if (onConnected) onConnected();
      },
      kConnectTimeoutSeconds);
}

// With the count back at 0, the next lost connection starts over with an immediate attempt and the
// full number of tries.
void CarrierReconnectLogic::FinishReconnectAsClient() {
  m_reconnecting = false;
  ++m_totalReconnectCount;
  m_attempts = 0;
}

// Leaves m_attempts alone, as only client attempts raise it. The acknowledge number serves the log
// only, and a null session is logged as id 0.
void CarrierReconnectLogic::FinishReconnectAsServer(std::uint32_t ackNumber,
                                                    const std::shared_ptr<IRemoteSession>& session) {
  ++m_totalReconnectCount;
  m_reconnecting = false;
  if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(boost::wformat(L"CarrierReconnectLogic[%1%]::FinishReconnectAsServer: AckNumber: %2%, "
                                          L"TotalReconnectCount %3%") %
                               (session ? session->GetID() : 0) % ackNumber % m_totalReconnectCount,
                           100);
  }
  if (std::shared_ptr<CAsioStatistics> statistics = GetAsioStatistics()) {
    statistics->AddToCounter(AsioCounter::Reconnects, 1);
  }
}

void CarrierReconnectLogic::CancelTimer() {
  // Outdates a callback that is already queued and that Cancel can no longer stop.
  ++m_delay;
  m_timer->Cancel();
}

}  // namespace oxasiolib
