/*
 * Passes the bytes of each read to the parent carrier and runs two waits in turn: the inactivity
 * wait, armed by ResetTimeout, and the beep wait, armed by HandleTimeOut when an outgoing session
 * has gone quiet. Which limit applies is worked out from the session and carrier at the moment of
 * arming, and whether to beep or stop is decided afresh when the wait expires. If the beep wait
 * runs out as well, the connection stops.
 */
#include "transport/connection/CTcpConnection.h"

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "transport/carrier/ICarrier.h"
#include "transport/session/IRemoteSession.h"

#include <boost/format.hpp>

#include <cstring>

namespace oxasiolib {

namespace {
constexpr std::uint16_t kTcpConnectionKeepAliveBeep = 27;  // CMD_KEEPALIVEBEEP
}  // namespace

// The base class is built first, so its I/O context and timer factory are ready when the beep
// timer is made from them.
CTcpConnection::CTcpConnection(int portClass, int protocol)
    : CTcpConnectionBase(portClass, protocol),
      m_isPort443(portClass == PortClass_443),
      m_beepTimer(oxhelper::MakeDeadlineTimer(GetIOContext(), GetTimerFactory())) {}

CTcpConnection::CTcpConnection(boost::asio::io_context& service, int portClass, int protocol,
                               const oxhelper::DeadlineTimerFactory& timers)
    : CTcpConnectionBase(service, portClass, protocol, timers),
      m_isPort443(portClass == PortClass_443),
      m_beepTimer(oxhelper::MakeDeadlineTimer(GetIOContext(), GetTimerFactory())) {}

CTcpConnection::~CTcpConnection() = default;

IConnection::ConnectionType CTcpConnection::GetType() const { return Type_Tcp; }

void CTcpConnection::HandleReadInternal(const std::shared_ptr<ICmdBuffer>& readBuffer) {
  std::shared_ptr<ICarrier> carrier = GetParentCarrier();
  if (!carrier) {
    if (IsStopping()) {
      // The carrier ended and let go of this connection: what the peer still
      // sends is dropped, and reading goes on until its end of stream (the
      // shutdown timer bounds the wait).
      readBuffer->Consume(readBuffer->GetTotalSize());
      StartReadInternal();
      return;
    }
    oxhelper::LogFormatted(
        boost::wformat(L"CTcpConnection[%1%]::HandleReadInternal: no parent carrier") % GetConnectionID(), 400);
    return;  // reading stops
  }
  // The carrier gets the read buffer itself, bytes and all; the next read
  // waits for it anyway.
  std::shared_ptr<ICmdBuffer> received = readBuffer;
  // Only the connection's own read buffer is handed over; a different buffer goes to the carrier
  // as it is.
  if (readBuffer == GetReadBuffer()) received = HandOverReadBuffer();
  // The next read starts once the carrier has parsed these bytes: while its
  // session is busy the socket is not read, and the peer is held back.
  SetReadHeld(true);
  carrier->ReceiveData(received, shared_from_this());
}

bool CTcpConnection::CheckCarrierType(const std::shared_ptr<ICarrier>& carrier) {
  // A null carrier passes the check; otherwise only the TCP type does.
  if (!carrier || carrier->GetType() == ICarrier::Type_Tcp) return true;
  oxhelper::LogFormatted(
      boost::wformat(L"CTcpConnection[%1%]::CheckCarrierType(): Wrong type %2%") % GetConnectionID() % carrier->GetType(),
      400);
  return false;
}

void CTcpConnection::CancelConnectionTimers() { m_beepTimer->Cancel(); }

void CTcpConnection::CancelKeepAliveBeepTimer() {
  // The cancel goes through Dispatch because callers may be on another thread, and a timer must
  // not be used from two threads at once. The cast holds because the function is given this same
  // connection.
  Dispatch([](IConnection& self) { static_cast<CTcpConnection&>(self).m_beepTimer->Cancel(); });
}

void CTcpConnection::ResetTimeout() {
  std::shared_ptr<IRemoteSession> session = GetRemoteSession();
  std::shared_ptr<ICarrier> carrier = GetParentCarrier();
  int seconds = kTimeoutIncomingSeconds;
  // The order of the tests decides the limit: direction is looked at before the reconnect
  // question, so an outgoing session gets 5 or 55 s even if its carrier could await a reconnect.
  // Only an accepted session can get the 25 s limit, and it keeps 120 s when its carrier cannot
  // await one.
  if (!session || !carrier) {
    seconds = kTimeoutWithoutCarrierSeconds;
  } else if (session->GetDirection() == IRemoteSession::Direction_Outgoing) {
    seconds = session->GetSessionType() == IRemoteSession::SessionType_RoutingSession ? kTimeoutOutgoingRoutingSeconds
                                                                                       : kTimeoutOutgoingSeconds;
  } else if (carrier->CanAwaitReconnect()) {
    seconds = kTimeoutAwaitingReconnectSeconds;
  }
  ArmInactivityWait(boost::posix_time::seconds(seconds), [](CTcpConnectionBase& self, const boost::system::error_code& ec) {
    static_cast<CTcpConnection&>(self).HandleTimeOut(ec);
  });
}

void CTcpConnection::HandleTimeOut(const boost::system::error_code& error) {
  // An error means the wait was cancelled, not that the peer was silent.
  if (error) return;
  std::shared_ptr<IRemoteSession> session = GetRemoteSession();
  std::shared_ptr<ICarrier> carrier = GetParentCarrier();
  // A beep makes sense only while the session is still open; once its end has been sent, a quiet
  // outgoing connection falls through to Stop. With the beep, silence is borne for both waits
  // together: 5 + 8 = 13 s for a routing session, 55 + 8 = 63 s for other outgoing ones.
  if (session && carrier && session->GetDirection() == IRemoteSession::Direction_Outgoing &&
      !carrier->WasEndSessionSent()) {
    // The next read arms the inactivity wait again.
    std::weak_ptr<IConnection> weak = weak_from_this();
    oxhelper::AsyncWaitOn(*m_beepTimer, boost::posix_time::seconds(kKeepAliveBeepAnswerSeconds), GetStrand(),
                          [weak](const boost::system::error_code& ec) {
                            if (std::shared_ptr<IConnection> self = weak.lock()) {
                              static_cast<CTcpConnection&>(*self).KeepAliveBeepTimerHandler(ec);
                            }
                          });
    carrier->SendCmd(oxhelper::CCommand(kTcpConnectionKeepAliveBeep), SendHandler(), SendHandler());
    return;
  }
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"CTcpConnection[%1%]::HandleTimeOut(): Connection TimedOut") %
                               GetConnectionID(),
                           70);
  }
  Stop();
}

void CTcpConnection::KeepAliveBeepTimerHandler(const boost::system::error_code& error) {
  // A cancelled wait arrives here with an error, and the connection stays up; this is how an
  // answered beep ends.
  if (error) return;
  oxhelper::LogFormatted(boost::wformat(L"CTcpConnection[%1%]::KeepAliveBeepTimerHandler(): No KeepAliveBeepAnswer "
                                        L"was sent. Stopping connection.") %
                             GetConnectionID(),
                         200);
  Stop();
}

}  // namespace oxasiolib
