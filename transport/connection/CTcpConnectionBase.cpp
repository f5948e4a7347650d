/*
 * Runs a TCP connection from its making to its close, with Boost.Asio completions bound to the
 * connection's strand so that its state needs few locks. The factories choose a concrete class,
 * attach a remote session's carrier and register the result. An outgoing connect then goes from
 * Connect through resolving and one or more endpoint attempts to CallConnectHandler, under one
 * timer that later serves as the inactivity time-out. Reads go from StartReadInternal to
 * HandleRead. Writes go from the send queue through AsyncWrite to HandleWrite, which starts the
 * next write while entries remain. Failures end in Close, and OnClosed tells a caller still
 * waiting for its connect.
 */
#include "transport/connection/CTcpConnectionBase.h"

#include "core/runtime/BasicIOService.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "transport/connection/CHttpConnection.h"
#include "transport/connection/CHttpConnectionOutgoing.h"
#include "transport/connection/CMetricsHttpConnection.h"
#include "transport/connection/CTcpConnection.h"
#include "transport/connection/ConnectionManager.h"
#include "transport/carrier/ICarrier.h"
#include "transport/session/IRemoteSession.h"
#include "transport/connection/Port443Connection.h"
#include "transport/session/RemoteSessionFactory.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/format.hpp>

#include <utility>

#if defined(__linux__)
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace oxasiolib {
namespace {

// The settings the connect reads; their defaults while none are published.
bool TcpConnectionIPv6ResolutionEnabled() {
  // Looked up anew for each connect, so a changed setting applies from the next connect on.
  std::shared_ptr<oxnetwork::MachineSettings> settings = oxnetwork::GetGlobalMachineSettings();
  return settings ? settings->GetBool(oxhelper::GlobalSettingsKeys::EnableIPv6DNSResolution) : true;
}

bool TcpConnectionNagleDisabled() {
  std::shared_ptr<oxnetwork::MachineSettings> settings = oxnetwork::GetGlobalMachineSettings();
  return settings ? settings->GetBool(AsioSettingsKeys::DisableNagle) : true;
}

std::wstring TcpConnectionErrorText(const boost::system::error_code& error) {
  return oxhelper::StringToWString(error.message());
}

}  // namespace

CTcpConnectionBase::CTcpConnectionBase(int portClass, int protocol)
    : CTcpConnectionBase(oxhelper::GetIOService(), portClass, protocol) {}

// The service is kept by reference and must outlive the connection: the socket is bound to it now,
// and each name resolution makes a resolver on it later. The first read buffer is made here with
// its default size; later ones take the read chunk size.
CTcpConnectionBase::CTcpConnectionBase(boost::asio::io_context& service, int portClass, int protocol,
                                       const oxhelper::DeadlineTimerFactory& timers)
    : IConnection(service, portClass, protocol, timers),
      m_io(service),
      m_timers(timers),
      m_Socket(service),
      m_readBuffer(std::make_shared<CmdBufferImpl>()) {}

CTcpConnectionBase::~CTcpConnectionBase() = default;

// ---- factories ----

std::shared_ptr<IConnection> CTcpConnectionBase::CreateConnectionOutgoing(int protocol, int sessionType,
                                                                          const ConnectCallbacks& callbacks) {
  std::shared_ptr<CTcpConnectionBase> connection;
  // The disabled protocols throw, while an unknown number is logged and gives an empty pointer, so
  // callers must handle both. The log shows 0 as the connection ID because no connection exists at
  // that point.
  switch (protocol) {
    case Tcp: connection = std::make_shared<CTcpConnection>(PortClass_5938, Tcp); break;
    case Port443: connection = std::make_shared<Port443Connection>(); break;
    case RouterMaster: connection = std::make_shared<CTcpConnection>(PortClass_5937, RouterMaster); break;
    case Http: connection = std::make_shared<CHttpConnectionOutgoing>(false); break;
    case HttpFast: connection = std::make_shared<CHttpConnectionOutgoing>(true); break;
    case FlashPolicy: throw oxhelper::CException("Flash Not implemented");
    case RouterMasterSsl: throw oxhelper::CException("SSL deactivated");
    default:
      if (oxhelper::GetLogLevel() <= 400) {
        oxhelper::LogFormatted(
            boost::wformat(L"CTcpConnectionBase[%1%]::CreateConnectionOutgoing(): Unknown protocol: %2%") % 0 %
                protocol,
            400);
      }
      return nullptr;
  }
  return AttachRemoteSession(connection, IRemoteSession::Direction_Outgoing, callbacks, sessionType,
                             L"CreateConnectionOutgoing");
}

std::shared_ptr<IConnection> CTcpConnectionBase::CreateConnectionIncoming(int protocol,
                                                                          const ConnectCallbacks& callbacks) {
  std::shared_ptr<CTcpConnectionBase> connection;
  // Http and HttpMetrics return from inside the switch and so skip AttachRemoteSession; each
  // registers itself with the manager instead. Port443 is a plain CTcpConnection with its own port
  // class here, unlike the outgoing side, which has a class for it. HttpFast has no case and ends
  // in the default branch.
  switch (protocol) {
    case Tcp: connection = std::make_shared<CTcpConnection>(PortClass_5938, Tcp); break;
    case Http: {
      // The tunnel's server end finds or makes its session per request.
      auto http = std::make_shared<CHttpConnection>(callbacks);
      ConnectionManager::AddConnection(http);
      return http;
    }
    case HttpMetrics: {
      // One plain request and its answer: no session, no carrier.
      auto metrics = std::make_shared<CMetricsHttpConnection>();
      ConnectionManager::AddConnection(metrics);
      return metrics;
    }
    case Port443: connection = std::make_shared<CTcpConnection>(PortClass_443, Port443); break;
    case RouterMaster: connection = std::make_shared<CTcpConnection>(PortClass_5937, RouterMaster); break;
    case FlashPolicy: throw oxhelper::CException("Flash Not implemented");
    case RouterMasterSsl: throw oxhelper::CException("SSL not implemented");
    default:
      if (oxhelper::GetLogLevel() <= 400) {
        oxhelper::LogFormatted(
            boost::wformat(L"CTcpConnectionBase[%1%]::CreateConnectionIncoming(): Unknown protocol: %2%") % 0 %
                protocol,
            400);
      }
      return nullptr;
  }
  return AttachRemoteSession(connection, IRemoteSession::Direction_Incoming, callbacks, std::nullopt,
                             L"CreateConnectionIncoming");
}

// The common end of both factories; the factory name serves only the log text. Without a session
// the connection is neither registered nor returned, so it goes away with its last reference.
std::shared_ptr<IConnection> CTcpConnectionBase::AttachRemoteSession(
    const std::shared_ptr<CTcpConnectionBase>& connection, int direction, const ConnectCallbacks& callbacks,
    std::optional<int> sessionType, const wchar_t* factory) {
  std::shared_ptr<IRemoteSession> session =
      RemoteSessionFactory::CreateRemoteSession(connection, direction, callbacks, sessionType);
  if (!session) {
    if (oxhelper::GetLogLevel() <= 400) {
      oxhelper::LogFormatted(boost::wformat(L"CTcpConnectionBase[%1%]::%2%(): no RemoteSession could be created") %
                                 connection->GetConnectionID() % factory,
                             400);
    }
    return nullptr;
  }
  // The connection is new: nothing else runs on its strand yet.
  connection->setRemoteSessionInternal(session->GetCarrierByRole(static_cast<int>(oxhelper::CarrierType::Router)));
  // Registered last, so that whoever finds the connection through the manager finds it with its
  // carrier already set.
  ConnectionManager::AddConnection(connection);
  return connection;
}

// ---- connect ----

boost::asio::ip::address CTcpConnectionBase::ParseHostLiteral(const std::string& host) {
  boost::system::error_code ec;
  // In "fe80::1%eth0" the "%" is at position 7, within the limit of 63, so the text is parsed as
  // IPv6 with a scope. With the "%" at position 64 or later the IPv6 parse is skipped, the IPv4
  // parse fails on the same text, and the result is the unspecified address.
  const std::size_t percent = host.find('%');
  if (percent == std::string::npos || percent <= kMaxScopedAddressLength) {
    const boost::asio::ip::address_v6 v6 = boost::asio::ip::make_address_v6(host, ec);
    if (!ec) return v6;
  }
  const boost::asio::ip::address_v4 v4 = boost::asio::ip::make_address_v4(host, ec);
  if (!ec) return v4;
  return boost::asio::ip::address();
}

// Host, port and proxy are stored before the dispatch because ResolveAndConnect reads host and
// port back from the members. The connecting flag is also set first, so IsConnecting is true as
// soon as this returns, even if the strand has not run the connect yet.
void CTcpConnectionBase::Connect(const std::string& host, std::uint16_t port,
                                 const std::optional<oxhelper::ProxyOptions>& proxy, ConnectHandler handler,
                                 std::uint32_t timeoutSeconds) {
  SetHostName(host);
  {
    // The proxy and port can be read from other threads through their getters, hence the lock. The
    // connect handler is set inside the dispatched call instead and needs none.
    std::lock_guard lock(m_connectMutex);
    m_proxyOptions = proxy;
    m_connectPort = port;
  }
  m_connecting = true;
  // For a host name this sets the unspecified address; SetIPsAndPorts is called with the socket
  // once it is connected.
  SetRemoteAddress(ParseHostLiteral(host));
  Dispatch([handler = std::move(handler), proxy, timeoutSeconds](IConnection& self) mutable {
    auto& me = static_cast<CTcpConnectionBase&>(self);
    me.m_connectHandler = std::move(handler);
    me.ResolveAndConnect(proxy, timeoutSeconds);
  });
}

void CTcpConnectionBase::ResolveAndConnect(const std::optional<oxhelper::ProxyOptions>&,
                                           std::uint32_t timeoutSeconds) {
  // The proxy is only kept (GetProxyOptions): a TCP connection goes direct.
  // The time-out runs from here: a resolver that never answers fails this
  // connect in time like an address that never answers.
  ArmFirstTimer(boost::posix_time::seconds(timeoutSeconds),
                [](CTcpConnectionBase& self, const boost::system::error_code& ec) { self.HandleConnectTimeout(ec); });
  // Holding a shared pointer keeps the connection alive until the resolver has answered. It also
  // means the connection must be owned by a shared_ptr, or shared_from_this throws.
  auto self = std::static_pointer_cast<CTcpConnectionBase>(shared_from_this());
  AsyncResolve(GetHostName(), GetConnectPort(), TcpConnectionIPv6ResolutionEnabled(),
               [self, timeoutSeconds](const boost::system::error_code& error, const EndpointList& endpoints) {
                 self->HandleResolve(error, endpoints, timeoutSeconds);
               });
}

void CTcpConnectionBase::AsyncResolve(const std::string& host, std::uint16_t port, bool anyFamily,
                                      ResolveHandler handler) {
  const boost::asio::ip::address literal = ParseHostLiteral(host);
  if (!literal.is_unspecified() && (literal.is_v4() || anyFamily)) {
    // An address needs no resolver (whose one thread a hanging name may hold).
    const boost::asio::ip::tcp::endpoint endpoint(literal, port);
    // Posted and not called directly, so the handler runs after this call has returned, just as it
    // does for a resolved name.
    boost::asio::post(GetStrand(), [handler = std::move(handler), endpoint]() {
      handler(boost::system::error_code(), {endpoint});
    });
    return;
  }
  const std::string service = std::to_string(port);
  m_resolver = std::make_shared<boost::asio::ip::tcp::resolver>(m_io);
  // The completion holds the resolver itself. HandleResolve and CancelResolve may then reset
  // m_resolver without destroying a resolver whose operation is still under way.
  auto completion = boost::asio::bind_executor(
      GetStrand(), [resolver = m_resolver, handler = std::move(handler)](
                       const boost::system::error_code& error,
                       const boost::asio::ip::tcp::resolver::results_type& results) {
        EndpointList endpoints;
        for (const auto& entry : results) endpoints.push_back(entry.endpoint());
        handler(error, endpoints);
      });
  const auto flags = boost::asio::ip::resolver_base::address_configured;
  if (anyFamily) {
    m_resolver->async_resolve(host, service, flags, std::move(completion));
  } else {
    m_resolver->async_resolve(boost::asio::ip::tcp::v4(), host, service, flags, std::move(completion));
  }
}

// A cancel does not take back a completion that is already queued. HandleResolve may therefore
// still run afterwards, and it checks IsClosing before it uses the result.
void CTcpConnectionBase::CancelResolve() {
  if (m_resolver) m_resolver->cancel();
  m_resolver.reset();
}

void CTcpConnectionBase::HandleResolve(const boost::system::error_code& error, const EndpointList& endpoints,
                                       std::uint32_t /*timeoutSeconds*/) {
  m_resolver.reset();
  if (IsClosing()) {
    // Closed while resolving: nothing is connected any more; the caller learns it once.
    CallConnectHandler(ConnectResult::Failed);
    return;
  }
  // The timer is left running on this path, so the attempts that follow share what is left of the
  // time-out. With 10 seconds in all and 4 spent on resolving, 6 remain for all endpoints
  // together.
  if (!error && !endpoints.empty()) {
    ConnectEndpoint(std::make_shared<const EndpointList>(endpoints), 0);
    return;
  }
  CancelFirstTimer();
  if (oxhelper::GetLogLevel() <= 400) {
    oxhelper::LogFormatted(boost::wformat(L"CTcpConnectionBase[%1%]::HandleResolve(): Resolve failed, %2%, "
                                          L"Error: %3%") %
                               GetConnectionID() % oxhelper::StringToWString(GetHostName()) %
                               TcpConnectionErrorText(error),
                           400);
  }
  CallConnectHandler(ConnectResult::Failed);
}

// Starts one attempt and hands the following index to HandleConnect. The index must be below the
// list's size. The shared list is not copied per attempt and lives as long as a completion refers
// to it.
void CTcpConnectionBase::ConnectEndpoint(const std::shared_ptr<const EndpointList>& endpoints, std::size_t index) {
  const std::size_t next = index + 1;
  auto self = std::static_pointer_cast<CTcpConnectionBase>(shared_from_this());
  try {
    m_Socket.async_connect((*endpoints)[index],
                           boost::asio::bind_executor(GetStrand(), [self, endpoints, next](
                                                                       const boost::system::error_code& error) {
                             self->HandleConnect(error, endpoints, next);
                           }));
  } catch (const boost::system::system_error& e) {
    CancelFirstTimer();
    if (oxhelper::GetLogLevel() <= 400) {
      oxhelper::LogFormatted(boost::wformat(L"CTcpConnectionBase[%1%]::ConnectEndpoint(): Caught exception on "
                                            L"async_connect. ErrorCode: %2%, What: %3%") %
                                 GetConnectionID() % e.code().value() % oxhelper::StringToWString(e.what()),
                             400);
    }
    CallConnectHandler(ConnectResult::Failed);
  }
}

void CTcpConnectionBase::HandleConnect(const boost::system::error_code& error,
                                       const std::shared_ptr<const EndpointList>& endpoints, std::size_t next) {
  // A completion after the time-out or a Close: the attempt is over, and the
  // socket must not be opened again for the next endpoint. A caller that was
  // not told yet (a Close during the connect) learns the failure once.
  if (IsClosing()) {
    CallConnectHandler(ConnectResult::Failed);
    return;
  }
  if (error) {
    // With two endpoints, a failed first attempt arrives with next = 1; 1 < 2, so endpoint 1 is
    // tried. Its failure arrives with next = 2, which ends the connect.
    if (next < endpoints->size()) {
      // async_connect opens a closed socket for the family of its endpoint. Without this close, an
      // IPv4 endpoint that follows an IPv6 one would be tried on the IPv6 socket.
      CloseSocketHelper();
      ConnectEndpoint(endpoints, next);  // the time-out keeps running
      return;
    }
    CancelFirstTimer();
    if (oxhelper::GetLogLevel() <= 100) {
      oxhelper::LogFormatted(boost::wformat(L"CTcpConnectionBase[%1%]::HandleConnect(): Connect failed to dest-ip "
                                            L"%2%:%3% with error %4% %5%") %
                                 GetConnectionID() % oxhelper::StringToWString(GetHostName()) % GetConnectPort() %
                                 error.value() % TcpConnectionErrorText(error),
                             100);
    }
    CallConnectHandler(ConnectResult::Failed);
    return;
  }
  // Checked before the timer is cancelled, since the early return below relies on the timer still
  // running.
  std::shared_ptr<IRemoteSession> session = GetRemoteSession();
  if (!session) {
    // The connect time-out reports the failure.
    oxhelper::LogFormatted(
        boost::wformat(L"CTcpConnectionBase[%1%]::HandleConnect(): remoteSession is NULL") % GetConnectionID(), 400);
    return;
  }
  CancelFirstTimer();
  // Must come after the connect, as the socket has no peer address before; the success message
  // below prints the address.
  SetIPsAndPorts(m_Socket);
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"CTcpConnectionBase[%1%]::HandleConnect(): Connect to %2%:%3%, IP: %4% "
                                          L"was successful.") %
                               GetConnectionID() % oxhelper::StringToWString(GetHostName()) % GetConnectPort() %
                               oxhelper::StringToWString(GetRemoteAddress().to_string()),
                           70);
    // The sizes are queried only when this log level is on. An error here is ignored, as the
    // values serve nothing but the message.
    boost::system::error_code ignored;
    boost::asio::socket_base::receive_buffer_size receiveSize;
    boost::asio::socket_base::send_buffer_size sendSize;
    m_Socket.get_option(receiveSize, ignored);
    m_Socket.get_option(sendSize, ignored);
    oxhelper::LogFormatted(boost::wformat(L"CTcpConnectionBase[%1%]::HandleConnect: TCP receive buffer size is %2%, "
                                          L"send buffer size is %3%") %
                               GetConnectionID() % receiveSize.value() % sendSize.value(),
                           70);
  }
  // Nagle's algorithm holds back small segments while earlier data is unacknowledged, which delays
  // short commands. Only routing sessions turn it off, and a failure to do so is logged without
  // failing the connect.
  if (session->GetSessionType() == IRemoteSession::SessionType_RoutingSession && TcpConnectionNagleDisabled()) {
    boost::system::error_code ec;
    m_Socket.set_option(boost::asio::ip::tcp::no_delay(true), ec);
    if (ec && oxhelper::GetLogLevel() <= 200) {
      oxhelper::LogFormatted(boost::wformat(L"CTcpConnectionBase[%1%]::HandleConnect(): TCP_NODELAY failed: %2%") %
                                 GetConnectionID() % TcpConnectionErrorText(ec),
                             200);
    }
  }
  ConnectSucceeded();
}

void CTcpConnectionBase::HandleConnectTimeout(const boost::system::error_code& error) {
  // An error means that the wait was cancelled or replaced, not that time ran out.
  if (error) return;
  CancelResolve();
  if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(boost::wformat(L"CTcpConnectionBase[%1%]::HandleConnectTimeout(). Connect timed out to "
                                          L"%2%:%3%") %
                               GetConnectionID() % oxhelper::StringToWString(GetHostName()) % GetConnectPort(),
                           100);
  }
  CallConnectHandler(ConnectResult::Failed);
}

// The single place that ends a connect. Every path may call it, even several times: after the
// first call the handler is gone, and later calls only clear the connecting flag.
void CTcpConnectionBase::CallConnectHandler(ConnectResult result) {
  m_connecting = false;
  if (!m_connectHandler) return;
  // Taken out of the member before it is called, so that a Close from inside the handler, or the
  // one below, finds no handler when it comes back here through OnClosed.
  ConnectHandler handler = std::exchange(m_connectHandler, ConnectHandler());
  handler(result);
  if (result != ConnectResult::Failed) return;
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"CTcpConnectionBase[%1%]::CallConnectHandler: connect failed, closing "
                                          L"connection") %
                               GetConnectionID(),
                           70);
  }
  // Comes after the handler, so the caller learns of the failure before the connection is closed.
  Close(false);
}

void CTcpConnectionBase::ConnectSucceeded() { CallConnectHandler(ConnectResult::Connected); }

void CTcpConnectionBase::OnClosed() {
  // A resolution that never answers would otherwise keep the caller waiting.
  CancelResolve();
  CallConnectHandler(ConnectResult::Failed);
}

std::optional<oxhelper::ProxyOptions> CTcpConnectionBase::GetProxyOptions() const {
  std::lock_guard lock(m_connectMutex);
  return m_proxyOptions;
}

std::uint16_t CTcpConnectionBase::GetConnectPort() const {
  std::lock_guard lock(m_connectMutex);
  return m_connectPort;
}

void CTcpConnectionBase::ArmFirstTimer(
    const boost::posix_time::time_duration& delay,
    std::function<void(CTcpConnectionBase&, const boost::system::error_code&)> handler) {
  // Each wait gets its own number, because an expiry can already be queued when the timer is armed
  // anew. If wait 3 has expired and wait 4 is armed before its completion runs, 3 != 4 and the
  // completion is dropped. Errors are passed on regardless, so handlers must check for them.
  const std::uint64_t wait = ++m_firstTimerWait;
  // Held weakly, so that a pending time-out does not keep an otherwise released connection alive.
  std::weak_ptr<IConnection> weak = weak_from_this();
  oxhelper::AsyncWaitOn(GetTimer(), delay, GetStrand(),
                        [weak, wait, handler = std::move(handler)](const boost::system::error_code& error) {
                          std::shared_ptr<IConnection> self = weak.lock();
                          if (!self) return;
                          auto& me = static_cast<CTcpConnectionBase&>(*self);
                          if (!error && wait != me.m_firstTimerWait) return;  // replaced meanwhile
                          handler(me, error);
                        });
}

void CTcpConnectionBase::CancelFirstTimer() {
  // Raising the number also drops an expiry that is already queued, which Cancel alone cannot
  // stop. It further makes the number differ from m_inactivityWait, so the next ArmInactivityWait
  // arms a new wait.
  ++m_firstTimerWait;
  GetTimer().Cancel();
}

void CTcpConnectionBase::ArmInactivityWait(
    const boost::posix_time::time_duration& delay,
    std::function<void(CTcpConnectionBase&, const boost::system::error_code&)> handler) {
  // Postponing keeps the handler given when the wait was armed and ignores the one passed now, so
  // callers should pass an equivalent handler each time. If another wait took the timer since, say
  // inactivity wait 5 while the current number is 7, the numbers differ and a new wait is armed.
  if (m_inactivityWait != 0 && m_inactivityWait == m_firstTimerWait && GetTimer().Postpone(delay)) return;
  ArmFirstTimer(delay, std::move(handler));
  m_inactivityWait = m_firstTimerWait;
}

// ---- accept and read ----

void CTcpConnectionBase::HandleAcceptInternal() {
  // The connection may have been closed between the accept and this call; starting a read then
  // would work on a connection being torn down.
  if (IsClosing()) {
    oxhelper::LogFormatted(
        boost::wformat(L"CTcpConnectionBase[%1%]::HandleAcceptInternal(): Connnection is already closing") %
            GetConnectionID(),
        300);
    return;
  }
  SetIPsAndPorts(m_Socket);
  StartRead();
}

// Atomic, so it can be set from any thread; a read already started keeps its size.
void CTcpConnectionBase::SetReadChunkSize(std::uint32_t bytes) { m_readChunkSize.store(bytes); }

void CTcpConnectionBase::StartReadInternal() {
  // A held read resumes when the consumer took the last one (ReadConsumed).
  if (IsReading() || IsReadHeld()) return;
  SetReading(true);
  if (!m_readBuffer) {
    // Alone with the buffer handed over last: nobody reads it any more.
    if (m_handedBuffer && m_handedBuffer.use_count() == 1) {
      m_readBuffer = std::move(m_handedBuffer);
      m_readBuffer->Consume(m_readBuffer->GetTotalSize());
    } else {
      // The consumer still holds the old buffer, so only this side's reference is dropped and the
      // consumer keeps its bytes.
      m_handedBuffer.reset();
      m_readBuffer = std::make_shared<CmdBufferImpl>(m_readChunkSize.load());
    }
  }
  // The wait is armed before the read: a read that completes at once may
  // close the connection.
  ResetTimeout();
  AsyncReadSome(m_readBuffer->PrepareBuffers(m_readChunkSize.load()));
}

std::shared_ptr<CmdBufferImpl> CTcpConnectionBase::HandOverReadBuffer() {
  // Leaves m_readBuffer empty until the next StartReadInternal, so GetReadBuffer must not be
  // dereferenced in between. Only the buffer handed over last is remembered for reuse.
  m_handedBuffer = std::move(m_readBuffer);
  return m_handedBuffer;
}

void CTcpConnectionBase::AsyncReadSome(const MutableByteRanges& ranges) {
  // Bytes (or an end or error) the socket has already are taken at once: a
  // busy stream then saves one round through the I/O service per read. A read
  // started while such a completion is handled waits for the service, so that
  // completions never nest.
  if (!m_completingReadAtOnce) {
    boost::system::error_code error;
    if (!m_Socket.non_blocking()) m_Socket.non_blocking(true, error);
    std::size_t bytes = 0;
    if (!error) bytes = m_Socket.read_some(ranges, error);
    // Would-block means that nothing has arrived yet, and the asynchronous read below takes over.
    // Any other outcome, be it bytes, the end of the stream or a failure to set non-blocking mode,
    // goes to HandleRead as a finished read.
    if (error != boost::asio::error::would_block && error != boost::asio::error::try_again) {
      // A separate reference, because HandleRead may lead to the buffer being handed over, which
      // empties m_readBuffer while it is still in use.
      const std::shared_ptr<ICmdBuffer> buffer = m_readBuffer;
      m_completingReadAtOnce = true;
      HandleRead(error, bytes, buffer);
      m_completingReadAtOnce = false;
      return;
    }
  }
  auto self = std::static_pointer_cast<CTcpConnectionBase>(shared_from_this());
  m_Socket.async_read_some(ranges, boost::asio::bind_executor(GetStrand(), [self, buffer = m_readBuffer](
                                                                               const boost::system::error_code& error,
                                                                               std::size_t bytes) {
                             self->HandleRead(error, bytes, buffer);
                           }));
}

void CTcpConnectionBase::HandleReadError(const boost::system::error_code& error) {
  std::shared_ptr<IRemoteSession> session = GetRemoteSession();
  const std::uint32_t clientId = session ? session->GetClientID() : 0;
  // The end of the stream is the peer's ordinary close: it is logged at a lower level and closes
  // with true, whereas any other error closes with false.
  if (error == boost::asio::error::eof) {
    if (oxhelper::GetLogLevel() <= 70) {
      oxhelper::LogFormatted(boost::wformat(L"CTcpConnectionBase[%1%]::HandleReadError(): Socket gracefully closed. "
                                            L"ClientID: %2%") %
                                 GetConnectionID() % clientId,
                             70);
    }
    Close(true);
    return;
  }
  if (oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogFormatted(boost::wformat(L"CTcpConnectionBase[%1%]::HandleReadError(): Error occured.  ClientID: %2% "
                                          L"IP: %3% Category: %4%, Error: %5% (%6%)") %
                               GetConnectionID() % clientId %
                               oxhelper::StringToWString(GetRemoteAddress().to_string()) %
                               oxhelper::StringToWString(error.category().name()) % error.value() %
                               TcpConnectionErrorText(error),
                           300);
  }
  Close(false);
}

// ---- write ----

namespace {
// 262144 bytes. A batch of 600 KiB thus takes at least three calls, for example 256, 256 and 88
// KiB, and more if the socket accepts less at a time.
constexpr std::size_t kMaxBytesPerWriteCall = std::size_t{256} * 1024;
}  // namespace

void CTcpConnectionBase::WriteSendQueue() {
  std::vector<std::shared_ptr<ICmdBuffer>> buffers;
  for (const SendCompletion& entry : m_sendQueue) {
    // A marker carries no bytes and completes in its turn, after the entries ahead of it. With a
    // marker at the head the list is empty, and the write completes with 0 bytes, which lets
    // HandleWrite complete the marker.
    if (entry.IsMarker()) break;
    buffers.push_back(entry.buffer);
  }
  AsyncWrite(buffers);
}

void CTcpConnectionBase::AsyncWrite(const std::vector<std::shared_ptr<ICmdBuffer>>& buffers) {
  std::vector<boost::asio::const_buffer> ranges;
  for (const std::shared_ptr<ICmdBuffer>& buffer : buffers) {
    for (const boost::asio::const_buffer& range : buffer->GetDataBuffers()) {
      if (range.size() != 0) ranges.push_back(range);
    }
  }
  // The write holds its buffers: a close may drop the queued entries while it
  // runs. Held once, behind one count: the handler is moved and copied on
  // every step of the write, and a batch of bulk commands has hundreds of
  // buffers, each with a count of its own to touch.
  auto held = std::make_shared<const std::vector<std::shared_ptr<ICmdBuffer>>>(buffers);
  auto self = std::static_pointer_cast<CTcpConnectionBase>(shared_from_this());
  // Up to 256 KiB per system call: the default condition cuts each call at
  // 64 KiB, and loopback peers then spend their time in write and read calls.
  // Without a cut, one call filling the whole socket buffer starves the
  // reads of small commands. Only bytes this side queued are offered.
  const auto allInLargeCalls = [](const boost::system::error_code& error, std::size_t) -> std::size_t {
    return error ? 0 : kMaxBytesPerWriteCall;
  };
  boost::asio::async_write(m_Socket, ranges, allInLargeCalls,
                           boost::asio::bind_executor(GetStrand(), [self, held = std::move(held)](
                                                                       const boost::system::error_code& error,
                                                                       std::size_t bytes) {
                             self->HandleWrite(error, bytes);
                           }));
}

void CTcpConnectionBase::PostEmptyWriteCompletion() {
  auto self = std::static_pointer_cast<CTcpConnectionBase>(shared_from_this());
  // Posted, so the entry at the head does not complete inside the caller's own call.
  boost::asio::post(GetStrand(), [self]() { self->HandleWrite(boost::system::error_code(), 0); });
}

void CTcpConnectionBase::HandleWrite(const boost::system::error_code& error, std::size_t bytes) {
  // A close clears the queue while a write is still running, so this is expected when closing and
  // logged at 70; otherwise it is logged at 400.
  if (m_sendQueue.empty()) {
    const int level = IsClosing() ? 70 : 400;
    if (oxhelper::GetLogLevel() <= level) {
      oxhelper::LogFormatted(boost::wformat(L"CTcpConnectionBase[%1%]::HandleWrite(): SendQueue is empty, "
                                            L"Closing: %2%") %
                                 GetConnectionID() % IsClosing(),
                             level);
    }
    SetWriting(false);
    return;
  }
  if (error) {
    if (oxhelper::GetLogLevel() <= 100) {
      oxhelper::LogFormatted(boost::wformat(L"IConnection[%1%]::HandleWrite(): Send failed with Error: %2% %3%, "
                                            L"bytes_transferred=%4%") %
                                 GetConnectionID() % error.value() % TcpConnectionErrorText(error) % bytes,
                             100);
    }
    ClearSendQueueWithError(error);
    SetWriting(false);
    Close(false);
    return;
  }
  // Read before the entries complete, as a completion may close the connection and detach its
  // carrier.
  const bool carrierAttached = bytes > 0 && GetParentCarrier() != nullptr;
  AddBytesSent(bytes);
  std::size_t remaining = bytes;
  // Spreads the written bytes over the queue. With entries of 100 and 50 bytes and 120 written,
  // the first completes, 20 remain, and the second loses its first 20 and stays at the head with
  // 30. The body runs once even for 0 bytes, which is how a marker at the head completes.
  do {
    if (m_sendQueue.empty()) break;  // a completed entry closed the connection
    SendCompletion& head = m_sendQueue.front();
    const std::size_t size = head.IsMarker() ? 0 : head.buffer->GetTotalSize();
    if (size > remaining) {
      head.buffer->Consume(remaining);
      m_queuedBytes -= remaining;
      break;
    }
    // The entry leaves the queue and the byte count before it completes. Its completion may clear
    // the queue or push new entries, so head must not be used after this and both must already be
    // consistent.
    SendCompletion done = std::move(head);
    m_sendQueue.pop_front();
    remaining -= size;
    m_queuedBytes -= size;
    done.Complete(boost::system::error_code());
  } while (remaining > 0);
  if (m_sendQueue.empty()) {
    SetWriting(false);
  } else {
    // Picks up what a short write left, what lay behind a marker, and entries added by the
    // completions above. The writing flag stays set throughout.
    WriteSendQueue();
  }
  if (carrierAttached && ResetTimeoutOnWrite()) ResetTimeout();
}

void CTcpConnectionBase::ClearSendQueueWithError(const boost::system::error_code& error) {
  if (m_sendQueue.empty()) return;
  if (oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(boost::wformat(L"CTcpConnectionBase[%1%]::ClearSendQueueWithError(): SendQueue is not "
                                          L"empty. Throwing away %2% commands") %
                               GetConnectionID() % m_sendQueue.size(),
                           200);
  }
  std::deque<SendCompletion> entries;
  // The entries move to a local queue first, so a completion that pushes or clears does not change
  // the queue being walked. The byte count is reset before the first completion for the same
  // reason.
  entries.swap(m_sendQueue);
  m_queuedBytes = 0;
  for (SendCompletion& entry : entries) entry.Complete(error);
}

// By default sending does not extend the inactivity time-out; a derived class overrides this if
// its writes should count as activity.
bool CTcpConnectionBase::ResetTimeoutOnWrite() const { return false; }

// Gives 0 also when the socket is closed, the query fails or the platform is not Linux, so 0 does
// not prove that the peer has received everything.
std::size_t CTcpConnectionBase::GetUnsentSocketBytes() const {
#if defined(__linux__)
  // The socket's send queue: bytes not yet acknowledged by the peer.
  if (!m_Socket.is_open()) return 0;
  int unsent = 0;
  if (::ioctl(const_cast<boost::asio::ip::tcp::socket&>(m_Socket).native_handle(), SIOCOUTQ, &unsent) != 0) return 0;
  return unsent > 0 ? static_cast<std::size_t>(unsent) : 0;
#else
  return 0;
#endif
}

// Counts markers too, so it can be above 0 while GetSendQueueBytes is 0.
std::size_t CTcpConnectionBase::GetSendQueueCount() const { return m_sendQueue.size(); }

std::size_t CTcpConnectionBase::GetSendQueueBytes() const { return m_queuedBytes; }

bool CTcpConnectionBase::IsSendQueueEmpty() const { return m_sendQueue.empty(); }

void CTcpConnectionBase::PushSendBuffer(SendCompletion entry) {
  // m_queuedBytes is the sum of the queued buffers' sizes. HandleWrite subtracts the size it finds
  // later, so a buffer's size must not change from outside while it is queued.
  if (entry.buffer) m_queuedBytes += entry.buffer->GetTotalSize();
  m_sendQueue.push_back(std::move(entry));
}

// ---- shutdown and close ----

bool CTcpConnectionBase::ShutdownHelper() {
  if (!m_Socket.is_open()) return false;
  boost::system::error_code ec;
  m_Socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
  if (!ec) return true;
  if (oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogFormatted(boost::wformat(L"CTcpConnectionBase[%1%]::ShutdownHelper(): shutdown returned error. "
                                          L"ErrorCode=%2% ErrorText: %3%") %
                               GetConnectionID() % ec.value() % TcpConnectionErrorText(ec),
                           300);
  }
  return false;
}

// Touches the socket only and not the closing state, because HandleConnect also uses it between
// two endpoints. Operations still pending on the socket complete with an error.
void CTcpConnectionBase::CloseSocketHelper() {
  if (!m_Socket.is_open()) return;
  boost::system::error_code ec;
  m_Socket.close(ec);
  if (ec && oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(boost::wformat(L"CTcpConnectionBase[%1%]::CloseSocketHelper(): m_Socket.close() returned "
                                          L"error: %2%") %
                               GetConnectionID() % TcpConnectionErrorText(ec),
                           200);
  }
}

}  // namespace oxasiolib
