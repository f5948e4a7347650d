#pragma once
// The stream-socket connection: it resolves and connects outgoing connections
// under one time-out for all endpoints, starts accepted ones, reads in chunks,
// writes its queue with gathered writes up to the first marker (a write may
// complete part of an entry; the rest stays at the head), half-closes and
// closes the socket. Its two factories are how the rest of the system gets a
// TCP connection, with its remote session made and attached:
// CreateConnectionOutgoing for the code that connects out, and
// CreateConnectionIncoming for the accept server.
//
// Connect takes the host as a literal (IPv6 with an optional "%" scope, or
// IPv4) or a name; it resolves a name (IPv4 only unless the setting
// "EnableIPv6DNSResolution" allows any family; a literal needs no resolver)
// and tries the endpoints in turn, all within one time-out that starts before
// the resolution, so that a resolver that never answers fails the connect in
// time, and calls its handler exactly once (1 connected, 2
// failed; a failure closes the connection at once). Once the connection is
// closing (a time-out, a Close), late completions of the resolve or of a
// connect attempt open nothing; a connect that a Close cut short reports 2.

#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/ProxyOptions.h"
#include "transport/connection/ConnectCallbacks.h"
#include "transport/connection/IConnection.h"
#include "transport/buffers/CmdBufferImpl.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace oxasiolib {

class CTcpConnectionBase : public IConnection {
 public:
  using ConnectHandler = std::function<void(ConnectResult)>;
  using EndpointList = std::vector<boost::asio::ip::tcp::endpoint>;
  using ResolveHandler = std::function<void(const boost::system::error_code&, const EndpointList&)>;

  // Bytes asked for per read until SetReadChunkSize changes it.
  static constexpr std::uint32_t kDefaultReadChunkSize = 1024;
  // Longest text before the "%" of a scoped IPv6 literal.
  static constexpr std::size_t kMaxScopedAddressLength = 63;

  // An outgoing connection of the protocol (1 Tcp, 2 Http, 4 Port443, 5 RouterMaster, 8 HttpFast)
  // with its remote session of the session type, attached to the session's
  // Router carrier and registered with the connection manager. Throws
  // CException "Flash Not implemented" (3) and "SSL deactivated" (6); any
  // other protocol is logged at level 400 and gives an empty pointer, and so
  // does a connection for which no remote session could be made.
  static std::shared_ptr<IConnection> CreateConnectionOutgoing(int protocol, int sessionType,
                                                               const ConnectCallbacks& callbacks);
  // An accepted connection of the protocol (1, 4, 5) with its remote session in
  // direction 1; for 2 (Http) the tunnel's server end, without a session (it
  // finds or makes one per request) and given the callbacks for the sessions
  // it makes; for 9 (HttpMetrics) the metrics connection, which never has a
  // session. Throws "Flash Not implemented" (3) and "SSL not implemented" (6).
  static std::shared_ptr<IConnection> CreateConnectionIncoming(int protocol, const ConnectCallbacks& callbacks);

  // The address a host literal names: an IPv6 address with an optional "%"
  // scope (an interface name or number), else an IPv4 address; a host name
  // (or anything else) gives the unspecified address.
  static boost::asio::ip::address ParseHostLiteral(const std::string& host);

  // On the process-wide I/O service.
  CTcpConnectionBase(int portClass, int protocol);
  // On the given service, with timers of the given factory (the default one when empty).
  CTcpConnectionBase(boost::asio::io_context& service, int portClass, int protocol,
                     const oxhelper::DeadlineTimerFactory& timers = {});
  ~CTcpConnectionBase() override;

  // Starts an outgoing connect; the handler runs at most once, on the strand.
  void Connect(const std::string& host, std::uint16_t port, const std::optional<oxhelper::ProxyOptions>& proxy,
               ConnectHandler handler, std::uint32_t timeoutSeconds);

  bool IsConnecting() const override { return m_connecting.load(); }
  void SetReadChunkSize(std::uint32_t bytes) override;
  std::size_t GetSendQueueCount() const override;
  std::size_t GetSendQueueBytes() const override;
  void ResolveAndConnect(const std::optional<oxhelper::ProxyOptions>& proxy, std::uint32_t timeoutSeconds) override;

  // The socket; the accept server (and tests) accept into it.
  boost::asio::ip::tcp::socket& GetSocket() { return m_Socket; }
  // Called on the strand once the socket was accepted: takes the endpoints and starts reading.
  virtual void HandleAcceptInternal();
  // What Connect was given; the TCP carrier's reconnect copies it.
  std::optional<oxhelper::ProxyOptions> GetProxyOptions() const;
  std::uint16_t GetConnectPort() const;

 protected:
  void HandleReadError(const boost::system::error_code& error) override;
  void ClearSendQueueWithError(const boost::system::error_code& error) override;
  void WriteSendQueue() override;
  void PostEmptyWriteCompletion() override;
  void StartReadInternal() override;
  bool ShutdownHelper() override;
  void CloseSocketHelper() override;
  // A connect that the close cut short (resolving or connecting) reports its failure now.
  void OnClosed() override;
  bool IsSendQueueEmpty() const override;
  // The socket's send queue that the peer has not acknowledged (Linux).
  std::size_t GetUnsentSocketBytes() const override;
  void PushSendBuffer(SendCompletion entry) override;

  virtual bool ResetTimeoutOnWrite() const;
  // (Re)arms the inactivity time-out.
  virtual void ResetTimeout() = 0;
  virtual void ConnectSucceeded();
  // A gathered write of the buffers' bytes; completion HandleWrite on the strand.
  virtual void AsyncWrite(const std::vector<std::shared_ptr<ICmdBuffer>>& buffers);
  // A read of at most the ranges' size into the read buffer; completion HandleRead on the strand.
  virtual void AsyncReadSome(const MutableByteRanges& ranges);
  // Resolves the host (an address literal at once; a name, of any family or
  // IPv4 only, through the resolver); the handler runs on the strand, unless
  // CancelResolve came first (then maybe not at all).
  virtual void AsyncResolve(const std::string& host, std::uint16_t port, bool anyFamily, ResolveHandler handler);
  virtual void CancelResolve();

  // On the strand.
  void HandleWrite(const boost::system::error_code& error, std::size_t bytes);
  void HandleResolve(const boost::system::error_code& error, const EndpointList& endpoints,
                     std::uint32_t timeoutSeconds);
  void ConnectEndpoint(const std::shared_ptr<const EndpointList>& endpoints, std::size_t index);
  void HandleConnect(const boost::system::error_code& error, const std::shared_ptr<const EndpointList>& endpoints,
                     std::size_t next);
  void HandleConnectTimeout(const boost::system::error_code& error);
  void CallConnectHandler(ConnectResult result);

  // The first timer (connect and inactivity time-outs): a wait replaced or
  // cancelled here never reaches its handler with success.
  void ArmFirstTimer(const boost::posix_time::time_duration& delay,
                     std::function<void(CTcpConnectionBase&, const boost::system::error_code&)> handler);
  void CancelFirstTimer();
  // Arms the first timer as an inactivity wait: the handler runs once `delay`
  // passed without another call. While the inactivity wait armed last is
  // pending, its end moves instead (no wait is cancelled and armed anew per read).
  void ArmInactivityWait(const boost::posix_time::time_duration& delay,
                         std::function<void(CTcpConnectionBase&, const boost::system::error_code&)> handler);

  const std::shared_ptr<CmdBufferImpl>& GetReadBuffer() const { return m_readBuffer; }
  // Gives the buffer of the last read, bytes and all, to a consumer instead
  // of copying them out. The next read uses it again once the consumer let
  // go of it, else a new one.
  std::shared_ptr<CmdBufferImpl> HandOverReadBuffer();
  boost::asio::io_context& GetIOContext() { return m_io; }
  const oxhelper::DeadlineTimerFactory& GetTimerFactory() const { return m_timers; }

 private:
  static std::shared_ptr<IConnection> AttachRemoteSession(const std::shared_ptr<CTcpConnectionBase>& connection,
                                                          int direction, const ConnectCallbacks& callbacks,
                                                          std::optional<int> sessionType, const wchar_t* factory);

  boost::asio::io_context& m_io;
  const oxhelper::DeadlineTimerFactory m_timers;
  boost::asio::ip::tcp::socket m_Socket;
  std::shared_ptr<CmdBufferImpl> m_readBuffer;
  // The buffer handed over last.
  std::shared_ptr<CmdBufferImpl> m_handedBuffer;
  std::deque<SendCompletion> m_sendQueue;
  std::size_t m_queuedBytes = 0;
  ConnectHandler m_connectHandler;
  // From Connect until its handler was called.
  std::atomic<bool> m_connecting{false};
  std::atomic<std::uint32_t> m_readChunkSize{kDefaultReadChunkSize};
  std::shared_ptr<boost::asio::ip::tcp::resolver> m_resolver;
  // Numbers the first timer's waits.
  std::uint64_t m_firstTimerWait = 0;
  // The first timer's wait that ArmInactivityWait armed last (0: none).
  std::uint64_t m_inactivityWait = 0;
  // A read's completion is being handled within the call that started it.
  bool m_completingReadAtOnce = false;

  mutable std::mutex m_connectMutex;
  std::optional<oxhelper::ProxyOptions> m_proxyOptions;
  std::uint16_t m_connectPort = 0;
};

}  // namespace oxasiolib
