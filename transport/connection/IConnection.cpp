/*
 * Runs the life of a connection apart from how its bytes are moved: sending, reading, stopping,
 * closing, and the counters and gauges that go with them. Public calls such as SendData, Stop and
 * Close hand their work to the strand, which keeps the send queue and the reading, writing and
 * stopping flags in order without a lock. Stop and a graceful Close put a marker behind the queued
 * data and go on when it is reached. CloseInternal is where m_closing gets set, and nothing here
 * sets it back. Endpoints and byte counters have mutexes of their own, so their getters need no
 * strand.
 */
#include "transport/connection/IConnection.h"

#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/runtime/TimeUtils.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/connection/ConnectionManager.h"
#include "transport/carrier/ICarrier.h"
#include "transport/session/IRemoteSession.h"

#include <boost/format.hpp>

#include <optional>
#include <utility>

namespace oxasiolib {
namespace {

// The connection ids: the first connection gets 1.
std::atomic<std::uint64_t> g_connectionIdCounter{0};

// Guards the slot below; both the setter and the getter take it.
std::mutex g_proxyAuthenticationMutex;
// The slot is allocated once and never deleted, so it stays usable while other static objects are
// being destroyed at exit.
IConnection::ProxyAuthenticationHandler& ProxyAuthenticationSlot() {
  static auto* slot = new IConnection::ProxyAuthenticationHandler();
  return *slot;
}

// Marks a port class without a gauge; callers must compare with it before they touch the
// statistics.
constexpr std::uint32_t kConnectionNoGauge = 0xFFFFFFFFu;

// The open-connection gauge of a port class.
std::uint32_t ConnectionPortGauge(int portClass) {
  switch (portClass) {
    case IConnection::PortClass_80: return AsioGauge::ConnectionPort80;
    case IConnection::PortClass_443: return AsioGauge::ConnectionPort443;
    case IConnection::PortClass_843: return AsioGauge::ConnectionPort843;
    case IConnection::PortClass_5938: return AsioGauge::ConnectionPort5938;
    case IConnection::PortClass_5937: return AsioGauge::ConnectionPort5937;
    case IConnection::PortClass_5936: return AsioGauge::ConnectionPort5936;
    case IConnection::PortClass_UDP: return AsioGauge::ConnectionPortUdp;
    case IConnection::PortClass_8080: return AsioGauge::ConnectionPort8080;
    default: return kConnectionNoGauge;
  }
}

// The IPv6 gauge of a port class (UDP has none).
std::uint32_t ConnectionIPv6Gauge(int portClass) {
  switch (portClass) {
    case IConnection::PortClass_80: return AsioGauge::IPv6ConnectionPort80;
    case IConnection::PortClass_443: return AsioGauge::IPv6ConnectionPort443;
    case IConnection::PortClass_843: return AsioGauge::IPv6ConnectionPort843;
    case IConnection::PortClass_5938: return AsioGauge::IPv6ConnectionPort5938;
    case IConnection::PortClass_5937: return AsioGauge::IPv6ConnectionPort5937;
    case IConnection::PortClass_5936: return AsioGauge::IPv6ConnectionPort5936;
    case IConnection::PortClass_8080: return AsioGauge::IPv6ConnectionPort8080;
    default: return kConnectionNoGauge;
  }
}

}  // namespace

// The handlers are moved out before the first one runs, so a handler that comes back to this
// object finds an empty list and none runs twice. Empty handlers are skipped, which lets callers
// pass a default SendHandler when they don't care about the result.
void SendCompletion::Complete(const boost::system::error_code& ec) {
  std::vector<SendHandler> run = std::move(handlers);
  handlers.clear();
  for (SendHandler& handler : run) {
    if (handler) handler(ec);
  }
}

IConnection::IConnection(int portClass, int protocol) : IConnection(oxhelper::GetIOService(), portClass, protocol) {}

IConnection::IConnection(boost::asio::io_context& service, int portClass, int protocol,
                         const oxhelper::DeadlineTimerFactory& timers)
    : m_strand(boost::asio::make_strand(service)),
      m_timer(oxhelper::MakeDeadlineTimer(service, timers)),
      m_shutdownTimer(oxhelper::MakeDeadlineTimer(service, timers)),
      m_deliveryTimer(oxhelper::MakeDeadlineTimer(service, timers)),
      m_portClass(portClass),
      m_connectionId(++g_connectionIdCounter),
      m_protocol(protocol),
      m_statistics(GetAsioStatistics()) {
  // Whatever is counted up here is counted down in the destructor by the same port class. The IPv6
  // gauge is not touched yet, because the address family is known only when ApplyEndpoints runs.
  if (m_statistics) {
    m_statistics->IncrementGauge(AsioGauge::ConnectionCount);
    const std::uint32_t portGauge = ConnectionPortGauge(m_portClass);
    if (portGauge != kConnectionNoGauge) m_statistics->IncrementGauge(portGauge);
  }
}

IConnection::~IConnection() {
  if (!m_statistics) return;
  m_statistics->DecrementGauge(AsioGauge::ConnectionCount);
  const std::uint32_t portGauge = ConnectionPortGauge(m_portClass);
  if (portGauge != kConnectionNoGauge) m_statistics->DecrementGauge(portGauge);
  const std::uint32_t ipv6Gauge = ConnectionIPv6Gauge(m_portClass);
  // m_ipv6 tells whether ApplyEndpoints saw an IPv6 peer; without this check a connection that
  // never got that far would lower a gauge it had not raised.
  if (m_ipv6 && ipv6Gauge != kConnectionNoGauge) m_statistics->DecrementGauge(ipv6Gauge);
}

std::optional<std::uint32_t> IConnection::GetPortClassGauge(int portClass) {
  const std::uint32_t gauge = ConnectionPortGauge(portClass);
  return gauge == kConnectionNoGauge ? std::nullopt : std::optional<std::uint32_t>(gauge);
}

std::wstring IConnection::ProtocolToString(int protocol) {
  switch (protocol) {
    case Unknown: return L"Unknown";
    case Tcp: return L"Tcp";
    case Http: return L"Http";
    case FlashPolicy: return L"FlashPolicy";
    case Port443: return L"Port443";
    case RouterMaster: return L"RouterMaster";
    case RouterMasterSsl: return L"RouterMasterSsl";
    case UDP: return L"UDP";
    case HttpFast: return L"HttpFast";
    case HttpMetrics: return L"HttpMetrics";
    default: return std::to_wstring(protocol);
  }
}

std::wstring IConnection::TypeToString(int type) {
  switch (type) {
    case Type_Unknown: return L"Type_Unknown";
    case Type_Tcp: return L"Type_Tcp";
    case Type_Http: return L"Type_Http";
    case Type_Flash: return L"Type_Flash";
    case Type_HttpOut: return L"Type_HttpOut";
    case Type_Ssl: return L"Type_Ssl";
    default: return L"Type_?";
  }
}

// Http and HttpFast share port 80, so the way back through GetPortIndexFromPort gives Http for
// both. Indexes without a port of their own here, such as UDP and HttpMetrics, give 0.
std::uint16_t IConnection::GetPortFromPortIndex(int index) {
  switch (index) {
    case Tcp: return 5938;
    case Http: return 80;
    case FlashPolicy: return 843;
    case Port443: return 443;
    case RouterMaster: return 5937;
    case RouterMasterSsl: return 5936;
    case HttpFast: return 80;
    default: return 0;
  }
}

IConnection::PortIndex IConnection::GetPortIndexFromPort(std::uint16_t port) {
  switch (port) {
    case 80: return Http;
    case 443: return Port443;
    case 843: return FlashPolicy;
    case 5936: return RouterMasterSsl;
    case 5937: return RouterMaster;
    case 5938: return Tcp;
    default: return Unknown;
  }
}

void IConnection::SetProxyAuthenticationHandler(ProxyAuthenticationHandler handler) {
  // Declared outside the locked block so that the old handler is destroyed after the mutex is
  // released. Its captures may run code of their own on destruction, and a call back into these
  // functions under the lock would deadlock.
  ProxyAuthenticationHandler previous;
  {
    std::lock_guard lock(g_proxyAuthenticationMutex);
    previous = std::exchange(ProxyAuthenticationSlot(), std::move(handler));
  }
}

IConnection::ProxyAuthenticationHandler IConnection::GetProxyAuthenticationHandler() {
  std::lock_guard lock(g_proxyAuthenticationMutex);
  // Returns a copy, so the caller runs the handler without the lock and a later replacement does
  // not pull it away in the middle of a call.
  return ProxyAuthenticationSlot();
}

// ---- public entry points: hand the work to the strand ----

void IConnection::StartRead() {
  Dispatch([](IConnection& self) { self.StartReadInternal(); });
}

void IConnection::ReadConsumed() {
  Dispatch([](IConnection& self) { self.OnReadConsumed(); });
}

void IConnection::OnReadConsumed() {
  // Does nothing unless a read is being held back, so an extra ReadConsumed cannot start a second
  // read. The flag is cleared even while closing, but then no new read starts.
  if (!m_readHeld) return;
  m_readHeld = false;
  if (!m_closing.load()) StartReadInternal();
}

void IConnection::Stop() {
  // Before the strand's work: whoever waits for delivery next sees this stop.
  if (!m_closing.load()) m_delivering.store(true);
  // If a close gets in between, StopInternal finds m_closing set and takes the delivery flag back
  // through EndDelivery.
  Dispatch([](IConnection& self) { self.StopInternal(); });
}

void IConnection::SendData(const std::shared_ptr<ICmdBuffer>& buffer, const std::vector<SendHandler>& handlers) {
  // The buffer pointer and the handlers are captured by value, since the work may run after the
  // caller's references are gone.
  Dispatch([buffer, handlers](IConnection& self) { self.SendDataAsio(buffer, handlers); });
}

void IConnection::SendData(const std::shared_ptr<ICmdBuffer>& buffer, SendHandler handler) {
  SendData(buffer, std::vector<SendHandler>{std::move(handler)});
}

void IConnection::SendData(const std::vector<std::shared_ptr<ICmdBuffer>>& buffers, SendHandler handler) {
  std::vector<SendHandler> handlers{std::move(handler)};
  Dispatch([buffers, handlers](IConnection& self) { self.SendDataAsio(buffers, handlers); });
}

void IConnection::Close(bool graceful) {
  // Only a shortcut: another close may run before this one reaches the strand, so CloseInternal
  // checks again.
  if (m_closing.load()) return;
  Dispatch([graceful](IConnection& self) { self.CloseInternal(graceful); });
}

void IConnection::setRemoteSession(const std::shared_ptr<ICarrier>& carrier) {
  Dispatch([carrier](IConnection& self) { self.setRemoteSessionInternal(carrier); });
}

std::shared_ptr<IRemoteSession> IConnection::GetRemoteSession() const { return m_ParentRemoteSession.load(); }

std::shared_ptr<ICarrier> IConnection::GetParentCarrier() const { return m_ParentCarrier.load(); }

// ---- on the strand ----

void IConnection::SendDataAsio(const std::shared_ptr<ICmdBuffer>& buffer, const std::vector<SendHandler>& handlers) {
  // Once a stop or close has begun, new data is refused and its handlers get an error at once, so
  // nothing can queue up behind the stop marker. When both flags are set, the error says closing.
  if (!m_stopping && !m_closing.load()) {
    PushSendBuffer(SendCompletion(buffer, handlers));
    StartWrite();
    return;
  }
  const bool closing = m_closing.load();
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"IConnection[%1%]::SendDataAsio(): Connection is already %2%. "
                                          L"Discarding %3% Bytes") %
                               m_connectionId % (closing ? L"closing" : L"stopping") %
                               (buffer ? buffer->GetTotalSize() : 0),
                           70);
  }
  SendCompletion refused(nullptr, handlers);
  refused.Complete(MakeAsioLibError(closing ? AsioLib_ConnectionClosing : AsioLib_ConnectionStopping));
}

void IConnection::SendDataAsio(const std::vector<std::shared_ptr<ICmdBuffer>>& buffers,
                               const std::vector<SendHandler>& handlers) {
  if (buffers.empty()) return;
  if (!m_stopping && !m_closing.load()) {
    // The handlers go with the last buffer only, so they run once, when the whole group is
    // through, and not once for each buffer. Pushing all buffers before StartWrite keeps the group
    // together in the queue.
    for (std::size_t i = 0; i < buffers.size(); ++i) {
      PushSendBuffer(SendCompletion(buffers[i], i + 1 == buffers.size() ? handlers : std::vector<SendHandler>()));
    }
    StartWrite();
    return;
  }
  const bool closing = m_closing.load();
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"IConnection[%1%]::SendDataAsio(): Connection is already %2%. "
                                          L"Discarding %3% bufs") %
                               m_connectionId % (closing ? L"closing" : L"stopping") % buffers.size(),
                           70);
  }
  SendCompletion refused(nullptr, handlers);
  refused.Complete(MakeAsioLibError(closing ? AsioLib_ConnectionClosing : AsioLib_ConnectionStopping));
}

void IConnection::StartWrite() {
  // One write runs at a time. Data pushed while m_writing is set just waits in the queue for the
  // running write to get to it.
  if (m_writing) return;
  m_writing = true;
  // With nothing queued, a completion is still posted, so the write that m_writing now announces
  // comes to an end like any other.
  if (IsSendQueueEmpty()) {
    PostEmptyWriteCompletion();
  } else {
    WriteSendQueue();
  }
}

void IConnection::PushMarker(std::function<void(IConnection&)> onReached) {
  // The marker holds the connection weakly: the queue belongs to the connection.
  std::weak_ptr<IConnection> weak = weak_from_this();
  // A count and not a flag, because a stop and a graceful close can each have a marker waiting.
  // While it is above 0, AddBytesSent starts the shutdown time afresh on every progress.
  ++m_markerWaits;
  // An entry without a buffer whose handler is the continuation. The error code is ignored, so
  // onReached also runs if the entry is completed with an error; CloseInternal and StopInternal
  // both check m_closing first for that reason. No write is started here: both callers push only
  // behind a queue that is not empty.
  PushSendBuffer(SendCompletion(nullptr, {[weak, onReached = std::move(onReached)](const boost::system::error_code&) {
                                  std::shared_ptr<IConnection> self = weak.lock();
                                  if (!self) return;
                                  if (self->m_markerWaits > 0) --self->m_markerWaits;
                                  onReached(*self);
                                }}));
  // Waiting behind the marker takes at most the shutdown time without progress.
  ArmShutdownTimer();
}

void IConnection::CloseInternal(bool graceful) {
  if (m_closing.load()) return;
  // A graceful close with data waiting only leaves a marker and returns; m_closing stays unset, so
  // sends are still accepted but land behind the marker. When it is reached, CloseInternal(false)
  // does the real work and drops whatever is queued by then.
  if (graceful && !IsSendQueueEmpty()) {
    PushMarker([](IConnection& self) { self.CloseInternal(false); });
    return;
  }
  // Set before the queue is cleared, so a send handler that reacts to the error by sending again
  // is refused instead of filling the queue anew.
  m_closing.store(true);
  if (!IsSendQueueEmpty()) ClearSendQueueWithError(MakeAsioLibError(AsioLib_ConnectionClosing));
  CloseSocketHelper();
  m_timer->Cancel();
  m_deliveryTimer->Cancel();
  CancelShutdownTimer();
  CancelConnectionTimers();
  // Keeps the connection alive to the end of this function, since the carrier and the
  // ConnectionManager may give up the last other references below. It needs an object owned by a
  // shared_ptr, so this must not run from the constructor or destructor.
  std::shared_ptr<IConnection> self = shared_from_this();
  if (std::shared_ptr<ICarrier> carrier = GetParentCarrier()) {
    carrier->RemoveConnection(self);
    setRemoteSessionInternal(nullptr);
  }
  // Whoever waits for delivery must not wait for a connection that is gone; cancelling the
  // delivery timer alone does not clear the flag.
  EndDelivery();
  ConnectionManager::RemoveConnection(self);
  OnClosed();
}

// Works in up to two passes. With data queued, the first pass sets m_stopping and leaves a marker;
// the second, started by that marker, finds the queue empty and shuts the sending side down. With
// an empty queue, the first pass does it directly.
void IConnection::StopInternal() {
  if (m_closing.load()) {
    if (oxhelper::GetLogLevel() <= 70) {
      oxhelper::LogFormatted(
          boost::wformat(L"IConnection[%1%]::StopInternal(): Connection is already closing") % m_connectionId, 70);
    }
    EndDelivery();
    return;
  }
  // Runs in every pass that gets here, so it can be called twice for one Stop and must bear
  // repetition.
  OnStopping();
  if (IsSendQueueEmpty()) {
    m_stopping = true;
    // After a successful shutdown the connection is not closed yet: it goes on reading, while the
    // shutdown timer bounds the wait for the other side and WatchDelivery follows the bytes still
    // in the socket.
    if (ShutdownHelper()) {
      ArmShutdownTimer();
      StartRead();
      WatchDelivery();
    } else if (!m_closing.load()) {
      CloseInternal(false);
    }
    return;
  }
  // A second Stop while the marker waits must not add another one. This check comes after the
  // empty-queue branch, because the marker's own pass arrives with m_stopping already set.
  if (m_stopping) return;
  m_stopping = true;
  PushMarker([](IConnection& self) { self.StopInternal(); });
}

// Looks at the socket's unsent bytes every kDeliveryPollMilliseconds until none are left. When
// CloseInternal cancels the timer, the handler leaves on the error and the close itself ends the
// delivery.
void IConnection::WatchDelivery() {
  if (m_closing.load() || GetUnsentSocketBytes() == 0) {
    EndDelivery();
    return;
  }
  std::weak_ptr<IConnection> weak = weak_from_this();
  oxhelper::AsyncWaitOn(*m_deliveryTimer, boost::posix_time::milliseconds(kDeliveryPollMilliseconds), m_strand,
                        [weak](const boost::system::error_code& error) {
                          std::shared_ptr<IConnection> self = weak.lock();
                          if (!self || error) return;
                          self->WatchDelivery();
                        });
}

void IConnection::EndDelivery() {
  // The exchange makes sure DeliveryEnded is reported once for each time the flag was set,
  // although stop, close and the poll all come through here.
  if (m_delivering.exchange(false)) ConnectionManager::DeliveryEnded();
}

void IConnection::ArmShutdownTimer() {
  // Every wait gets a number, and only the latest may act. Cancelling cannot call back a handler
  // that is already queued as expired: if wait 4 has expired and progress arms wait 5, handler 4
  // sees 5 and leaves instead of closing a connection that is moving.
  const std::uint64_t wait = ++m_shutdownWait;
  std::weak_ptr<IConnection> weak = weak_from_this();
  oxhelper::AsyncWaitOn(*m_shutdownTimer, boost::posix_time::seconds(kShutdownTimeoutSeconds), m_strand,
                        [weak, wait](const boost::system::error_code& error) {
                          std::shared_ptr<IConnection> self = weak.lock();
                          if (!self || wait != self->m_shutdownWait) return;  // gone, or replaced by a later wait
                          self->HandleShutdownTimer(error);
                        });
}

void IConnection::CancelShutdownTimer() {
  // Raising the number also voids an expiry that is already queued, which Cancel alone would let
  // through.
  ++m_shutdownWait;
  m_shutdownTimer->Cancel();
}

void IConnection::HandleShutdownTimer(const boost::system::error_code& error) {
  if (error) return;
  if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(boost::wformat(L"IConnection[%1%]::HandleShutdownTimer(): Shutdown of connection took "
                                          L"longer than %2% seconds. Closing Connection. (ConnectionType %3%)") %
                               m_connectionId % kShutdownTimeoutSeconds % TypeToString(GetType()),
                           100);
  }
  // Not graceful on purpose: data still queued is what the time ran out on, so it is discarded
  // with an error and not waited for again.
  CloseInternal(false);
}

void IConnection::HandleRead(const boost::system::error_code& error, std::size_t bytes,
                             const std::shared_ptr<ICmdBuffer>& readBuffer) {
  // Cleared first, so that whatever handles the data or the error can start the next read.
  m_reading = false;
  if (error) {
    HandleReadError(error);
    return;
  }
  {
    std::lock_guard lock(m_countersMutex);
    m_bytesReceived += bytes;
  }
  if (m_statistics) m_statistics->AddToCounter(AsioCounter::TransferRateI, bytes);
  // Commit makes the bytes just read part of the buffer's content, so it has to come before
  // HandleReadInternal looks at it.
  if (readBuffer) readBuffer->Commit(bytes);
  if (!m_closing.load()) {
    HandleReadInternal(readBuffer);
    return;
  }
  if (oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(boost::wformat(L"IConnection[%1%]::HandleRead(): Connection is already closing. "
                                          L"Discarding %2% Bytes") %
                               m_connectionId % bytes,
                           200);
  }
}

void IConnection::setRemoteSessionInternal(const std::shared_ptr<ICarrier>& carrier) {
  // A carrier handed over too late is ended at once, as this connection will not serve it any
  // more. A null carrier passes this check, which CloseInternal relies on to clear the links after
  // m_closing is set.
  if (carrier && m_closing.load()) {
    if (oxhelper::GetLogLevel() <= 200) {
      std::shared_ptr<IRemoteSession> session = carrier->GetRemoteSession();
      oxhelper::LogFormatted(boost::wformat(L"IConnection[%1%]::setRemoteSessionInternal(): Connection is already "
                                            L"closing, RemoteSession %2%") %
                                 m_connectionId % (session ? session->GetID() : 0),
                             200);
    }
    carrier->EndCarrier(true, nullptr);
    return;
  }
  if (!CheckCarrierType(carrier)) return;
  m_ParentCarrier.store(carrier);
  // The session is taken from the carrier at this moment; if the carrier gets another one later,
  // this has to be called again.
  m_ParentRemoteSession.store(carrier ? carrier->GetRemoteSession() : nullptr);
}

void IConnection::ApplyEndpoints(const boost::system::error_code& localError, std::uint16_t localPort,
                                 const boost::system::error_code& remoteError,
                                 const boost::asio::ip::address& remoteAddress, std::uint16_t remotePort) {
  // The two ends are handled apart: a failed local lookup is only logged and the remote end is
  // still applied, while a failed remote lookup leaves the earlier address and port as they were.
  if (!localError) {
    std::lock_guard lock(m_endpointMutex);
    m_localPort = localPort;
  } else if (oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogFormatted(boost::wformat(L"IConnection[%1%]::SetIPsAndPorts(): local_endpoint() failed: %2%") %
                               m_connectionId % oxhelper::StringToWString(localError.message()),
                           300);
  }
  if (remoteError) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogFormatted(boost::wformat(L"IConnection[%1%]::SetIPsAndPorts(): remote_endpoint() failed: %2%") %
                                 m_connectionId % oxhelper::StringToWString(remoteError.message()),
                             300);
    }
    return;
  }
  SetRemoteAddress(remoteAddress);
  {
    std::lock_guard lock(m_endpointMutex);
    m_remotePort = remotePort;
  }
  // m_ipv6 makes repeated calls count the connection once, to match the single decrement in the
  // destructor. It is never reset, even if a later address is IPv4.
  if (!remoteAddress.is_v4() && !m_ipv6) {
    m_ipv6 = true;
    const std::uint32_t ipv6Gauge = ConnectionIPv6Gauge(m_portClass);
    if (m_statistics && ipv6Gauge != kConnectionNoGauge) m_statistics->IncrementGauge(ipv6Gauge);
  }
}

void IConnection::SetRemoteAddress(const boost::asio::ip::address& address) {
  {
    std::lock_guard lock(m_endpointMutex);
    m_remoteAddress = address;
  }
  // The carrier is told after the mutex is released, so it may call GetRemoteAddress on this
  // connection without deadlock.
  if (std::shared_ptr<ICarrier> carrier = GetParentCarrier()) carrier->SetRemoteAddress(address);
}

boost::asio::ip::address IConnection::GetRemoteAddress() const {
  std::lock_guard lock(m_endpointMutex);
  return m_remoteAddress;
}

std::uint16_t IConnection::GetRemotePort() const {
  std::lock_guard lock(m_endpointMutex);
  return m_remotePort;
}

std::uint16_t IConnection::GetLocalPort() const {
  std::lock_guard lock(m_endpointMutex);
  return m_localPort;
}

std::string IConnection::GetHostName() const {
  std::lock_guard lock(m_endpointMutex);
  return m_hostName;
}

void IConnection::SetRemotePort(std::uint16_t port) {
  std::lock_guard lock(m_endpointMutex);
  m_remotePort = port;
}

void IConnection::SetHostName(const std::string& host) {
  std::lock_guard lock(m_endpointMutex);
  m_hostName = host;
}

// ---- counters ----

void IConnection::AddBytesSent(std::uint64_t bytes) {
  {
    std::lock_guard lock(m_countersMutex);
    m_bytesSent += bytes;
  }
  if (m_statistics) m_statistics->AddToCounter(AsioCounter::TransferRateO, bytes);
  // Progress while a stop or graceful close waits behind its marker.
  if (bytes > 0 && m_markerWaits > 0 && !m_closing.load()) ArmShutdownTimer();
}

void IConnection::UpdateRates() {
  const std::uint64_t now = oxhelper::GetTickCountMs();
  std::lock_guard lock(m_countersMutex);
  // Rates are renewed at most once a second, and a clock that reads earlier than last time is
  // ignored, as the unsigned difference would wrap. This also keeps elapsed above 0 for the
  // divisions below.
  if (now < m_lastRateTimeMs || now - m_lastRateTimeMs < 1000) return;
  const std::uint64_t elapsed = now - m_lastRateTimeMs;
  m_lastRateTimeMs = now;
  // Bytes per second over the real interval: 50000 new bytes in 2500 ms give 50000 * 1000 / 2500 =
  // 20000. Multiplying first keeps the precision that integer division would lose.
  m_receiveRate = (m_bytesReceived - m_previousBytesReceived) * 1000 / elapsed;
  m_sendRate = (m_bytesSent - m_previousBytesSent) * 1000 / elapsed;
  m_previousBytesReceived = m_bytesReceived;
  m_previousBytesSent = m_bytesSent;
}

std::uint64_t IConnection::GetBytesReceived() const {
  std::lock_guard lock(m_countersMutex);
  return m_bytesReceived;
}

std::uint64_t IConnection::GetBytesSent() const {
  std::lock_guard lock(m_countersMutex);
  return m_bytesSent;
}

std::uint64_t IConnection::GetReceiveRate() const {
  std::lock_guard lock(m_countersMutex);
  return m_receiveRate;
}

std::uint64_t IConnection::GetSendRate() const {
  std::lock_guard lock(m_countersMutex);
  return m_sendRate;
}

TransferTotals IConnection::TakeStatistics() {
  std::lock_guard lock(m_countersMutex);
  const TransferTotals totals{m_bytesReceived, m_bytesSent};
  m_bytesReceived = m_bytesSent = 0;
  // The previous counts must go to 0 together with the totals, or the next UpdateRates would
  // subtract a larger number from a smaller one and wrap.
  m_previousBytesReceived = m_previousBytesSent = 0;
  m_receiveRate = m_sendRate = 0;
  m_lastRateTimeMs = 0;
  return totals;
}

// Goes by port class, unlike GetPortFromPortIndex, which goes by protocol: a UDP connection gives
// 5938 here and 0 there.
std::uint16_t IConnection::GetPort() const {
  switch (m_portClass) {
    case PortClass_80: return 80;
    case PortClass_443: return 443;
    case PortClass_843: return 843;
    case PortClass_5938: return 5938;
    case PortClass_5937: return 5937;
    case PortClass_5936: return 5936;
    case PortClass_UDP: return 5938;
    default: return 0;  // 8080 and unknown classes
  }
}

// Called by CloseInternal after the common timers are cancelled and while the carrier is still
// linked.
void IConnection::CancelConnectionTimers() {}

// The last step of CloseInternal: the carrier link is dropped and the ConnectionManager has been
// told by then.
void IConnection::OnClosed() {}

void IConnection::OnStopping() {}

}  // namespace oxasiolib
