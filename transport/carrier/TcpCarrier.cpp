/*
 * Carries a session over a TCP connection and lets the session outlive the loss of that
 * connection. Batches go to the first connection, singly or gathered. After a loss the client side
 * connects again and sends CMD_RECONNECT_TO_SESSION; the server side receives it on a new carrier,
 * finds the old one by session id and key, and moves the connection over to it. The old carrier
 * then resends its cache and answers. On success the client resends its own cache and resumes its
 * queue; a different answer ends the carrier.
 */
#include "transport/carrier/TcpCarrier.h"

#include "core/commands/CommandNames.h"
#include "core/runtime/Logging.h"
#include "platform/LittleEndian.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/connection/CTcpConnection.h"
#include "transport/session/IProcessCommandHandler.h"
#include "transport/session/RemoteSessionManager.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <utility>

namespace oxasiolib {
namespace {

// One past the unknown-type gauge, Type_Tcp being 1, by the same rule as the HTTP carrier's gauge.
constexpr std::uint32_t kTcpCarrierGauge =
    static_cast<std::uint32_t>(AsioGauge::RemoteSessionTypeUnknown) + static_cast<std::uint32_t>(ICarrier::Type_Tcp);

}  // namespace

// The reconnect logic gets its context and timers from the base, because `strand` has already been
// moved from when the member is built.
TcpCarrier::TcpCarrier(std::shared_ptr<IRemoteSession> session, Strand strand,
                       const oxhelper::DeadlineTimerFactory& timers)
    : TcpCarrierBase(std::move(session), std::move(strand), timers),
      m_reconnectLogic(GetIOContext(), GetTimerFactory()) {
  if (std::shared_ptr<CAsioStatistics> statistics = GetAsioStatistics()) statistics->IncrementGauge(kTcpCarrierGauge);
}

TcpCarrier::~TcpCarrier() {
  if (std::shared_ptr<CAsioStatistics> statistics = GetAsioStatistics()) statistics->DecrementGauge(kTcpCarrierGauge);
}

// `operation` only names the caller in the log line. Several connections are reported but
// tolerated, and the result is null when there is none.
std::shared_ptr<IConnection> TcpCarrier::FirstConnection(const wchar_t* operation) const {
  const std::size_t count = GetConnectionCount();
  if (count > 1 && oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogFormatted(boost::wformat(L"TcpCarrier[%1%]::%2%: %3% connections") % GetRemoteSession()->GetID() %
                               operation % count,
                           300);
  }
  return GetFirstConnection();
}

// Without a connection, or with one of another class, the cast gives null and the answer is false,
// so GetTransportKind then reports plain Tcp.
bool TcpCarrier::isPort443() const {
  auto connection = std::dynamic_pointer_cast<CTcpConnection>(FirstConnection(L"isPort443"));
  return connection && connection->IsPort443();
}

int TcpCarrier::GetTransportKind() const {
  return static_cast<int>(isPort443() ? oxhelper::CarrierTransport::Port443 : oxhelper::CarrierTransport::Tcp);
}

std::uint32_t TcpCarrier::GetReconnectCount() const {
  return static_cast<std::uint32_t>(m_reconnectLogic.GetTotalReconnectCount());
}

bool TcpCarrier::SendRawData(const std::shared_ptr<ICmdBuffer>& buffer, std::size_t count,
                             const std::vector<SendHandler>& handlers) {
  std::shared_ptr<IConnection> connection = FirstConnection(L"SendRawData");
  // The check comes before the queue is touched, so on false the batch is still in the send queue
  // for a later attempt, such as after a reconnect.
  if (!connection) return false;
  MoveSendQueueToCurrentSendQueue(count);
  GetCongestionControl().BytesToSend(static_cast<std::uint32_t>(buffer->GetTotalSize()));
  connection->SendData(buffer, handlers);
  return true;
}

bool TcpCarrier::WritesGathered() const { return true; }

bool TcpCarrier::SendRawDataGathered(const std::vector<std::shared_ptr<ICmdBuffer>>& buffers, std::size_t count,
                                     const std::vector<SendHandler>& handlers) {
  std::shared_ptr<IConnection> connection = FirstConnection(L"SendRawData");
  if (!connection) return false;
  MoveSendQueueToCurrentSendQueue(count);
  std::size_t bytes = 0;
  for (const std::shared_ptr<ICmdBuffer>& buffer : buffers) bytes += buffer->GetTotalSize();
  // The sum over all buffers is counted before the send starts, for a completion must not subtract
  // bytes that were not added yet.
  GetCongestionControl().BytesToSend(static_cast<std::uint32_t>(bytes));
  // The overload for several buffers takes one handler, so only the first of the list goes along,
  // and an empty list becomes an empty handler, since front() needs an element. A single buffer
  // keeps the whole list.
  if (buffers.size() == 1) {
    connection->SendData(buffers.front(), handlers);
  } else {
    connection->SendData(buffers, handlers.empty() ? SendHandler() : handlers.front());
  }
  return true;
}

bool TcpCarrier::StartRead() {
  const std::shared_ptr<IRemoteSession> session = GetRemoteSession();
  if (session->GetDirection() != IRemoteSession::Direction_Outgoing && oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogFormatted(boost::wformat(L"TcpCarrier[%1%]::StartRead: connection direction is %2%") %
                               session->GetID() % session->GetDirection(),
                           300);
  }
  std::shared_ptr<IConnection> connection = FirstConnection(L"StartRead");
  if (!connection) return false;
  connection->StartRead();
  return true;
}

// Needs end-session support, the session's reconnect feature and a command handler that accepts
// it. A session without a handler does not wait.
bool TcpCarrier::CanAwaitReconnect() {
  if (!SupportsEndSession() || !GetRemoteSession()->HasFeatureFlags(IRemoteSession::Feature_Reconnect)) return false;
  IProcessCommandHandler* handler = GetRemoteSession()->GetCommandHandler();
  return handler && handler->AcceptsReconnect();
}

// The incoming side echoes the beep, while the other side only stops its timer, so an exchange
// ends after one round trip.
void TcpCarrier::ReceiveKeepAliveBeep() {
  if (GetRemoteSession()->GetDirection() == IRemoteSession::Direction_Incoming) {
    SendCmd(oxhelper::CCommand(kCmdKeepAliveBeep), SendHandler(), SendHandler());
    return;
  }
  // The answer to this side's own beep.
  if (auto connection = std::dynamic_pointer_cast<CTcpConnection>(FirstConnection(L"ReceiveKeepAliveBeep"))) {
    connection->CancelKeepAliveBeepTimer();
  }
}

// This class has no queue of its own to fail: the handlers of a batch went to the connection
// together with its bytes.
void TcpCarrier::ClearCallbacks() { m_reconnectLogic.CancelTimer(); }

void TcpCarrier::OnLastConnectionRemoved() {
  // The reconnecting state is set even when no reconnect can be awaited; only the notice to the
  // command handler depends on CanAwaitReconnect.
  m_reconnectLogic.SetReconnecting();
  if (CanAwaitReconnect()) {
    if (IProcessCommandHandler* handler = GetRemoteSession()->GetCommandHandler()) handler->OnReconnectAwaited();
  }
}

// ---- client side ----

bool TcpCarrier::StartReconnectOutgoing(const std::shared_ptr<IConnection>& connection) {
  // The lost connection supplies the host, port, protocol and proxy for the new one, so without it
  // there is nowhere to connect to.
  if (!connection) return false;
  const std::shared_ptr<IRemoteSession> session = GetRemoteSession();
  if (!session->IsReconnectEnabled() || session->GetSessionID().first == 0) {
    // The peer never told this side a reconnect identity (CMD_SESSIONID):
    // there is nothing to resume, and the caller hears of the loss at once.
    if (oxhelper::GetLogLevel() <= 100) {
      oxhelper::LogFormatted(boost::wformat(L"TcpCarrier[%1%]::StartReconnectOutgoing: no reconnect identity, "
                                            L"%2% ends") %
                                 session->GetID() % IRemoteSession::SessionTypeToString(session->GetSessionType()),
                             100);
    }
    return false;
  }
  const std::string host = connection->GetHostName();
  if (host.empty() && oxhelper::GetLogLevel() <= 400) {
    oxhelper::LogFormatted(
        boost::wformat(L"TcpCarrier[%1%]::StartReconnectOutgoing: remote address not set") % GetRemoteSession()->GetID(),
        400);
  }
  std::optional<oxhelper::ProxyOptions> proxy;
  std::uint16_t port = connection->GetRemotePort();
  if (auto tcp = std::dynamic_pointer_cast<CTcpConnectionBase>(connection)) {
    proxy = tcp->GetProxyOptions();
    // A connection that broke before its endpoints were taken still knows where it connected to.
    if (port == 0) port = tcp->GetConnectPort();
  }
  // The handler holds both the carrier and the session, so they live as long as the attempt does.
  // It only posts: OnReconnectConnected uses the parser and the sending state, and so has to run
  // on the session's strand.
  auto self = std::static_pointer_cast<TcpCarrier>(SharedCarrier());
  CarrierReconnectLogic::ConnectedHandler onConnected = [self, session = GetRemoteSession()]() {
    boost::asio::post(session->GetStrand(), [self, session]() { self->OnReconnectConnected(); });
  };
  return m_reconnectLogic.StartReconnectAsClient(self, host, port, connection->GetPortClass(),
                                                 connection->GetProtocol(), std::move(onConnected), proxy);
}

void TcpCarrier::OnReconnectConnected() {
  // The carrier may have begun to end between the connect and this posted call.
  if (IsEnding()) return;
  // No partial frame of the old connection may prefix the new stream.
  GetParser().Reset();
  if (!m_sending) {
    SendReconnectToSession();
    return;
  }
  // A write is still marked as running, so the command is put off; OnWriteError sends it once that
  // write has failed.
  m_reconnectCommandPending = true;
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(
        boost::wformat(L"TcpCarrier[%1%]::StartReconnectOutgoing: currently sending") % GetRemoteSession()->GetID(),
        70);
  }
}

void TcpCarrier::OnWriteError() {
  if (!m_reconnectCommandPending) return;
  // Cleared before sending, so that a later write error does not send the command a second time
  // for the same reconnect.
  m_reconnectCommandPending = false;
  SendReconnectToSession();
}

void TcpCarrier::SendReconnectToSession() {
  const std::shared_ptr<IRemoteSession> session = GetRemoteSession();
  const std::uint64_t sessionObjectId = session->GetID();
  const auto [sessionId, key] = session->GetSessionID();
  std::uint8_t body[kReconnectBodySize];
  // The layout is the body size at offset 0, the low 16 bits of the key at 2 and the session id at
  // 4, all little-endian; ProcessReconnectToSession reads the same offsets. Key 0x1234 and session
  // id 7 give 34 12 07 00 00 00 after the size.
  oxplatform::PutUInt16LE(body, kReconnectBodySize);
  oxplatform::PutUInt16LE(body + 2, static_cast<std::uint16_t>(key));
  oxplatform::PutUInt32LE(body + 4, sessionId);
  // Captures only the id for the log line, so a waiting command does not keep the carrier alive.
  SendHandler handler = [sessionObjectId](const boost::system::error_code& error) {
    if (oxhelper::GetLogLevel() <= 70) {
      oxhelper::LogFormatted(boost::wformat(L"TcpCarrier[%1%]::SendReconnectToSession: command sent, ec=%2%") %
                                 sessionObjectId % error.value(),
                             70);
    }
  };
  SendHandler ackHandler;
  // The last argument puts the command at the front of the queue: the peer has to learn which
  // session this is before it gets commands left over from the old connection.
  const boost::system::error_code error =
      SendCmdHelper(oxhelper::CCommand(kCmdReconnectToSession, body, sizeof body), handler, ackHandler, true);
  if (error) {
    PostSendHandler(handler, error);
  } else {
    TrySendQueue(true);
  }
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"TcpCarrier[%1%]::SendReconnectToSession: started sending "
                                          L"CMD_RECONNECT_TO_SESSION") %
                               sessionObjectId,
                           70);
  }
  // The new connection has to be read from here on, or the peer's answer would never come in.
  if (StartRead()) {
    if (oxhelper::GetLogLevel() <= 70) {
      oxhelper::LogFormatted(
          boost::wformat(L"TcpCarrier[%1%]::SendReconnectToSession: started reading") % sessionObjectId, 70);
    }
  } else {
    oxhelper::LogFormatted(
        boost::wformat(L"TcpCarrier[%1%]::SendReconnectToSession: StartRead failed") % sessionObjectId, 200);
  }
}

void TcpCarrier::ProcessReconnectToSessionAnswer(const oxhelper::CCommand& command) {
  const std::shared_ptr<IRemoteSession> session = GetRemoteSession();
  // The result follows the 2-byte size field. An answer too short to hold it, or without data,
  // reads as 0.
  const std::uint16_t result = (command.GetLength() >= kReconnectAnswerBodySize && command.GetData())
                                   ? oxplatform::GetUInt16LE(command.GetData() + 2)
                                   : 0;
  if (result != kReconnectResultSuccess) {
    oxhelper::LogFormatted(boost::wformat(L"TcpCarrier[%1%]::ProcessReconnectToSessionAnswer(): Reconnect failed "
                                          L"with client %2%") %
                               session->GetID() % GetClientID(),
                           200);
    EndCarrier(true, nullptr);
    return;
  }
  if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(boost::wformat(L"TcpCarrier[%1%]::ProcessReconnectToSessionAnswer(): Reconnect was "
                                          L"successful with client %2%. SendQueueEmpty: %3%") %
                               session->GetID() % GetClientID() % IsSendQueueEmpty(),
                           100);
  }
  // The cache is dealt with before the queue is started, so that what was sent on the lost
  // connection is included when sending resumes.
  m_reconnectLogic.FinishReconnectAsClient();
  ResendSendCache();
  TrySendQueue(false);
  if (IProcessCommandHandler* handler = session->GetCommandHandler()) handler->OnReconnectedAsClient();
}

// ---- server side ----

void TcpCarrier::SendReconnectAnswer(std::uint16_t result, bool toFront) {
  // Same form as the request: the body size first, then the result at offset 2, where
  // ProcessReconnectToSessionAnswer reads it.
  std::uint8_t body[kReconnectAnswerBodySize];
  oxplatform::PutUInt16LE(body, kReconnectAnswerBodySize);
  oxplatform::PutUInt16LE(body + 2, result);
  const oxhelper::CCommand answer(kCmdReconnectToSessionAnswer, body, sizeof body);
  // Refusals take their turn through SendCmd on the new carrier. Success is sent by the resumed
  // carrier, whose queue may hold older commands, and the client resumes only on this answer, so
  // it goes to the front.
  if (!toFront) {
    SendCmd(answer, SendHandler(), SendHandler());
    return;
  }
  SendHandler handler;
  SendHandler ackHandler;
  if (!SendCmdHelper(oxhelper::CCommand(answer), handler, ackHandler, true)) TrySendQueue(false);
}

// The count is kept on the carrier to be resumed, not on the one that asks, so a new connection
// does not start it afresh. The call that reaches the limit already returns true.
bool TcpCarrier::CountWrongReconnectKey() { return ++m_wrongReconnectKeys >= kMaxWrongReconnectKeys; }

bool TcpCarrier::HasTooManyWrongReconnectKeys() const { return m_wrongReconnectKeys.load() >= kMaxWrongReconnectKeys; }

// Runs on the carrier of the new connection: `session` is the one that came with it, `found` the
// one to resume. Each refusal sends the same result code, whatever its reason.
void TcpCarrier::ProcessReconnectToSession(const oxhelper::CCommand& command) {
  const std::shared_ptr<IRemoteSession> session = GetRemoteSession();
  // A request that arrives on a session this side opened, or is too short to name one, is refused.
  if (command.GetLength() < kReconnectBodySize || !command.GetData() ||
      session->GetDirection() == IRemoteSession::Direction_Outgoing) {
    SendReconnectAnswer(kReconnectResultRefused, false);
    return;
  }
  const std::uint16_t key = oxplatform::GetUInt16LE(command.GetData() + 2);
  const std::uint32_t sessionId = oxplatform::GetUInt32LE(command.GetData() + 4);
  const std::shared_ptr<IRemoteSession> found = RemoteSessionManager::FindRemoteSession(sessionId);
  std::shared_ptr<TcpCarrier> oldCarrier;
  // A session cannot resume itself, and one that this side opened is for this side to reconnect.
  if (found && found != session && found->GetDirection() != IRemoteSession::Direction_Outgoing) {
    oldCarrier = std::dynamic_pointer_cast<TcpCarrier>(found->GetCarrier(static_cast<int>(oxhelper::CarrierType::Router)));
  }
  if (!oldCarrier || oldCarrier.get() == this || oldCarrier->IsEnding()) {
    SendReconnectAnswer(kReconnectResultRefused, false);
    return;
  }
  // Tested before the key is compared, so once the limit is reached even the right key is refused.
  if (oldCarrier->HasTooManyWrongReconnectKeys()) {
    oxhelper::LogFormatted(boost::wformat(L"TcpCarrier[%1%]::ProcessReconnectToSession(): too many wrong keys for "
                                          L"session %2%, refused") %
                               session->GetID() % sessionId,
                           300);
    SendReconnectAnswer(kReconnectResultRefused, false);
    return;
  }
  // The request carries only 16 bits of the key, so the stored one is cut the same way: 0x12345
  // compares as 0x2345.
  if (static_cast<std::uint16_t>(found->GetSessionID().second) != key) {
    oldCarrier->CountWrongReconnectKey();
    SendReconnectAnswer(kReconnectResultRefused, false);
    return;
  }
  RedirectConnection(oldCarrier, static_cast<std::uint32_t>(session->GetReadBufferSize()));
}

void TcpCarrier::RedirectConnection(const std::shared_ptr<TcpCarrier>& oldCarrier, std::uint32_t readSize) {
  const std::shared_ptr<IRemoteSession> session = GetRemoteSession();
  // Only with exactly one connection is it certain which one the request came in on.
  const std::size_t count = GetConnectionCount();
  if (count != 1) {
    oxhelper::LogFormatted(boost::wformat(L"TcpCarrier[%1%]::RedirectConnection(): Carrier has %2% connections") %
                               session->GetID() % count,
                           200);
    return;
  }
  std::shared_ptr<IConnection> connection = GetFirstConnection();
  // The connection is taken out before this session's carriers are ended, so that ending them does
  // not reach the connection to be handed over. The local pointer keeps it alive in between.
  RemoveConnection(connection);
  session->EndLiveCarriers(true);
  // Returning here leaves the old carrier as it was, since its own connections are detached only
  // below.
  if (connection->IsClosing()) {
    oxhelper::LogFormatted(boost::wformat(L"TcpCarrier[%1%]::RedirectConnection(): Connection %2% is already closing") %
                               session->GetID() % connection->GetConnectionID(),
                           200);
    return;
  }
  // The old connections go first, so that the new one becomes the first connection, which
  // FirstConnection picks for sends and reads. It is pointed at its new carrier before it is added
  // there.
  oldCarrier->DetachAllConnections();
  connection->setRemoteSession(oldCarrier);
  oldCarrier->AddConnection(connection, readSize);
  // Taken from this carrier, which saw the request, and passed by value, because the rest runs
  // later on the old session's strand.
  const std::uint32_t ackNumber = m_lastAckReceived;
  const std::shared_ptr<IRemoteSession> oldSession = oldCarrier->GetRemoteSession();
  boost::asio::post(oldSession->GetStrand(),
                    [oldCarrier, oldSession, ackNumber]() { oldCarrier->CompleteReconnectAsServer(ackNumber); });
}

void TcpCarrier::CompleteReconnectAsServer(std::uint32_t ackNumber) {
  // The old carrier may have begun to end since ProcessReconnectToSession tested it.
  if (IsEnding()) return;
  GetParser().Reset();
  // Handled before the resend, so that commands the client has already confirmed need not go out
  // again. 0 means that no number was received.
  if (ackNumber != 0) HandleAckNumber(ackNumber, 0, kCmdReconnectToSession);
  m_reconnectLogic.FinishReconnectAsServer(m_lastAckReceived, GetRemoteSession());
  ResendSendCache();
  // Queued after the resend but to the front, so the answer goes ahead of whatever waits in the
  // queue.
  SendReconnectAnswer(kReconnectResultSuccess, true);
  // Once the final command is queued, no beep may be put behind it.
  if (!m_finalCommandQueued) {
    SendHandler handler;
    SendHandler ackHandler;
    SendCmdHelper(oxhelper::CCommand(kCmdKeepAliveBeep), handler, ackHandler, false);
  }
  if (IProcessCommandHandler* handler = GetRemoteSession()->GetCommandHandler()) handler->OnReconnectedAsServer(1);
}

}  // namespace oxasiolib
