#pragma once
// The base of every transport connection (TCP, both ends of the HTTP tunnel,
// UDP). A connection owns one socket-like endpoint and moves bytes; the one
// carrier above it hands it command buffers to send and takes the bytes it
// reads. The base fixes the life cycle all connections share:
//
// - a strand of its own: every handler of the connection runs through it, and
//   the public operations (StartRead, Stop, SendData, Close, setRemoteSession)
//   only hand work to it;
// - a send queue of SendCompletion entries (kept by the subclass), each
//   completed once with the outcome of the write that finished it;
// - a graceful close that waits behind a marker entry until everything queued
//   before it was written, and an immediate close that fails what is queued
//   with AsioLib 3;
// - a graceful stop that waits likewise, then half-closes the sending side and
//   drains reads until the peer closes, or for at most 12 seconds;
// - byte counters and rates, and the connection gauges of the network counters.
//
// A stop or graceful close waiting behind its marker runs the 12-second
// shutdown timer too, restarted by every write that sends bytes: a peer that
// stops reading cannot keep the connection, its queue and its entry in the
// connection manager for ever. When the timer runs out the connection closes
// at once and the queued handlers get AsioLib 3.
//
// A stopped connection also tells whether what it was given has reached its
// peer (IsDelivering): from the stop on until its own queue is written and
// the operating system holds nothing of it unsent (looked at every
// kDeliveryPollMilliseconds), or until it closes. The application's stop
// waits for that (ConnectionManager::WaitUntilDelivered) before the network
// side closes what is left: a close with bytes still unsent loses them, the
// session's last commands behind a download among them.
//
// The closing flag is never cleared: a connection is never reused.

#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/ProxyOptions.h"
#include "transport/buffers/ICmdBuffer.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace oxasiolib {

class CAsioStatistics;
class ICarrier;
class IRemoteSession;

// What a connect handler is given.
enum class ConnectResult : int { Connected = 1, Failed = 2 };

// Completion of one send: success, or the error that discarded it.
using SendHandler = std::function<void(const boost::system::error_code&)>;

// One entry of a connection's send queue: the bytes to send, or none for a
// marker that carries only handlers; the handlers run once, with the outcome
// of the write that finished the entry or with the error that discarded it.
struct SendCompletion {
  SendCompletion() = default;
  SendCompletion(std::shared_ptr<ICmdBuffer> buffer, std::vector<SendHandler> handlers)
      : buffer(std::move(buffer)), handlers(std::move(handlers)) {}

  bool IsMarker() const { return !buffer; }
  // Calls every handler with the outcome; afterwards the entry has none.
  void Complete(const boost::system::error_code& ec);

  std::shared_ptr<ICmdBuffer> buffer;
  std::vector<SendHandler> handlers;
};

// Bytes a connection moved.
struct TransferTotals {
  std::uint64_t bytesReceived = 0;
  std::uint64_t bytesSent = 0;
};

class IConnection : public std::enable_shared_from_this<IConnection> {
 public:
  // How a connection is made, or which server produced it.
  enum ConnectionProtocol : int {
    Unknown = 0,
    Tcp = 1,
    Http = 2,
    FlashPolicy = 3,
    Port443 = 4,
    RouterMaster = 5,
    RouterMasterSsl = 6,
    UDP = 7,
    HttpFast = 8,
    HttpMetrics = 9,
  };
  // The default TCP port of a protocol, numbered as the protocols.
  using PortIndex = ConnectionProtocol;

  // What the connection object is (GetType).
  enum ConnectionType : int {
    Type_Unknown = 0,
    Type_Tcp = 1,
    Type_Http = 2,
    Type_Flash = 3,
    Type_HttpOut = 4,
    Type_Ssl = 5,
    Type_Udp = 6,  // prints as "Type_?"
  };

  // The first constructor argument: selects the per-port gauges and GetPort.
  enum PortClass : int {
    PortClass_80 = 0,
    PortClass_443 = 1,
    PortClass_843 = 2,
    PortClass_5938 = 3,
    PortClass_5937 = 4,
    PortClass_5936 = 5,
    PortClass_UDP = 6,
    PortClass_8080 = 7,
  };

  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  // The answer to a proxy-credentials request: (accepted, the proxy to use).
  using ProxyAuthenticationReply = std::function<void(bool, const oxhelper::ProxyOptions&)>;
  // Asks for proxy credentials, given the proxy's authentication text.
  using ProxyAuthenticationHandler = std::function<void(const std::wstring&, ProxyAuthenticationReply)>;

  // Seconds a graceful stop (or a wait behind a marker) may take.
  static constexpr int kShutdownTimeoutSeconds = 12;
  // How often a stopped connection looks whether its sent bytes left the host.
  static constexpr int kDeliveryPollMilliseconds = 10;

  // On the process-wide I/O service, with timers of the default factory.
  IConnection(int portClass, int protocol);
  // On the given service, with timers of the given factory (the default one when empty).
  IConnection(boost::asio::io_context& service, int portClass, int protocol,
              const oxhelper::DeadlineTimerFactory& timers = {});
  IConnection(const IConnection&) = delete;
  IConnection& operator=(const IConnection&) = delete;
  virtual ~IConnection();

  static std::wstring ProtocolToString(int protocol);
  static std::wstring TypeToString(int type);
  // 1 -> 5938, 2 -> 80, 3 -> 843, 4 -> 443, 5 -> 5937, 6 -> 5936, 8 -> 80, else 0.
  static std::uint16_t GetPortFromPortIndex(int index);
  // The open-connection gauge of a port class (AsioGauge::ConnectionPort80 ...);
  // none for a class without one.
  static std::optional<std::uint32_t> GetPortClassGauge(int portClass);
  // 80 -> 2 (never 8), 443 -> 4, 843 -> 3, 5936 -> 6, 5937 -> 5, 5938 -> 1, else 0.
  static PortIndex GetPortIndexFromPort(std::uint16_t port);

  // The process-wide proxy-credentials request (empty: none installed).
  static void SetProxyAuthenticationHandler(ProxyAuthenticationHandler handler);
  static ProxyAuthenticationHandler GetProxyAuthenticationHandler();

  // ---- virtual operations ----
  virtual ConnectionType GetType() const = 0;
  virtual void StartRead();
  // A graceful stop: see the class comment.
  virtual void Stop();
  // Queues the buffer; the handlers run once it was written, or get AsioLib 2
  // (stopping) or 3 (closing) when the connection takes no more data.
  virtual void SendData(const std::shared_ptr<ICmdBuffer>& buffer, const std::vector<SendHandler>& handlers);
  // Nothing when the connection is closing already.
  virtual void Close(bool graceful);
  virtual void SetReadChunkSize(std::uint32_t bytes) = 0;
  virtual std::size_t GetSendQueueCount() const = 0;
  virtual std::size_t GetSendQueueBytes() const = 0;
  // Starts an outgoing connect (the proxy may be ignored by the subclass).
  virtual void ResolveAndConnect(const std::optional<oxhelper::ProxyOptions>& proxy, std::uint32_t timeoutSeconds) = 0;

  // ---- non-virtual operations ----
  void SendData(const std::shared_ptr<ICmdBuffer>& buffer, SendHandler handler);
  // Each buffer becomes an entry of its own; the last one carries the handler.
  // An empty list queues nothing and calls no handler.
  void SendData(const std::vector<std::shared_ptr<ICmdBuffer>>& buffers, SendHandler handler);
  // The consumer took the bytes of the last read (a carrier after its parse
  // step): a connection that holds its reads until then reads again. Nothing
  // on a connection that holds none. Any thread.
  void ReadConsumed();
  // Attaches a carrier (and its remote session), or with none detaches them.
  // A closing connection ends the carrier it is given instead.
  void setRemoteSession(const std::shared_ptr<ICarrier>& carrier);
  std::shared_ptr<IRemoteSession> GetRemoteSession() const;
  std::shared_ptr<ICarrier> GetParentCarrier() const;

  // Stores the peer's address and tells the parent carrier.
  void SetRemoteAddress(const boost::asio::ip::address& address);
  boost::asio::ip::address GetRemoteAddress() const;
  std::uint16_t GetRemotePort() const;
  std::uint16_t GetLocalPort() const;
  std::string GetHostName() const;

  // Counters and rates; any thread.
  // On the strand: adds to bytes sent and counter 1, and restarts the shutdown
  // timer of a stop or graceful close waiting behind its marker. Subclasses
  // call it for every completed write.
  void AddBytesSent(std::uint64_t bytes);
  // Recomputes both rates when at least a second passed since the last time.
  void UpdateRates();
  std::uint64_t GetBytesReceived() const;
  std::uint64_t GetBytesSent() const;
  std::uint64_t GetReceiveRate() const;
  std::uint64_t GetSendRate() const;
  // The byte totals; resets every counter and rate of the connection to 0.
  TransferTotals TakeStatistics();

  // 80, 443, 843, 5938, 5937, 5936, 5938 (UDP) or 0, by port class.
  std::uint16_t GetPort() const;
  int GetPortClass() const { return m_portClass; }
  int GetProtocol() const { return m_protocol; }
  std::uint64_t GetConnectionID() const { return m_connectionId; }
  bool IsClosing() const { return m_closing.load(); }
  // Stopped, and what it was given before is not known to have reached the
  // peer yet (any thread; set by Stop itself, before its work on the strand).
  bool IsDelivering() const { return m_delivering.load(); }
  // An outgoing connect was started and has not reported yet (any thread).
  virtual bool IsConnecting() const { return false; }
  Strand& GetStrand() { return m_strand; }

 protected:
  // ---- virtual operations of the subclasses, all called on the strand ----
  virtual void HandleReadError(const boost::system::error_code& error) = 0;
  // Completes every queued entry with the error and empties the queue.
  virtual void ClearSendQueueWithError(const boost::system::error_code& error) = 0;
  virtual void SendDataAsio(const std::shared_ptr<ICmdBuffer>& buffer, const std::vector<SendHandler>& handlers);
  virtual void SendDataAsio(const std::vector<std::shared_ptr<ICmdBuffer>>& buffers,
                            const std::vector<SendHandler>& handlers);
  // Writes the queue from its head up to the first marker (a marker at the
  // head: a write of no bytes). The write keeps its buffers alive itself: a
  // close may complete and drop the queued entries while it is in flight.
  // Its completion calls AddBytesSent, then completes the entries written.
  virtual void WriteSendQueue() = 0;
  // Queues the completion of a write of no bytes.
  virtual void PostEmptyWriteCompletion() = 0;
  virtual void StartReadInternal() = 0;
  virtual void HandleReadInternal(const std::shared_ptr<ICmdBuffer>& readBuffer) = 0;
  virtual void CancelConnectionTimers();
  // Half-closes the sending direction; false when that failed.
  virtual bool ShutdownHelper() = 0;
  virtual void CloseSocketHelper() = 0;
  // Whether the carrier (or none) may be attached; logs a refusal.
  virtual bool CheckCarrierType(const std::shared_ptr<ICarrier>& carrier) = 0;
  virtual void OnClosed();
  virtual void OnStopping();
  // The step of ReadConsumed on the strand: here the one-read hold of a
  // stream connection ends and the next read starts.
  virtual void OnReadConsumed();
  virtual bool IsSendQueueEmpty() const = 0;
  virtual void PushSendBuffer(SendCompletion entry) = 0;
  // Bytes written that the operating system has not sent to the peer yet
  // (0 where it cannot tell).
  virtual std::size_t GetUnsentSocketBytes() const { return 0; }

  // ---- for the subclasses, on the strand ----
  // Completion of every read of a stream connection.
  void HandleRead(const boost::system::error_code& error, std::size_t bytes,
                  const std::shared_ptr<ICmdBuffer>& readBuffer);
  // Expiry of the shutdown timer.
  void HandleShutdownTimer(const boost::system::error_code& error);
  // Ports and remote address from a connected socket (TCP or UDP).
  template <class Socket>
  void SetIPsAndPorts(const Socket& socket);
  // Starts the writer when it is idle.
  void StartWrite();
  void StopInternal();
  void CloseInternal(bool graceful);
  void setRemoteSessionInternal(const std::shared_ptr<ICarrier>& carrier);
  void SetHostName(const std::string& host);
  void SetRemotePort(std::uint16_t port);

  // Runs the operation on the strand, at once when already there; the call
  // holds the connection.
  template <class Operation>
  void Dispatch(Operation operation);

  bool IsReading() const { return m_reading; }
  void SetReading(bool reading) { m_reading = reading; }
  // Set when the bytes of a read went to a consumer that has not taken them
  // yet: no read starts until ReadConsumed, so that TCP's own flow control
  // holds a peer back that sends faster than the device handles.
  bool IsReadHeld() const { return m_readHeld; }
  void SetReadHeld(bool held) { m_readHeld = held; }
  bool IsWriting() const { return m_writing; }
  void SetWriting(bool writing) { m_writing = writing; }
  bool IsStopping() const { return m_stopping; }

  // The subclasses' timer (connect and inactivity time-outs).
  oxhelper::IDeadlineTimer& GetTimer() { return *m_timer; }

 private:
  void ApplyEndpoints(const boost::system::error_code& localError, std::uint16_t localPort,
                      const boost::system::error_code& remoteError, const boost::asio::ip::address& remoteAddress,
                      std::uint16_t remotePort);
  void ArmShutdownTimer();
  void CancelShutdownTimer();
  void PushMarker(std::function<void(IConnection&)> onReached);
  // On the strand, once the stop half-closed the socket: looks again until
  // nothing is left unsent.
  void WatchDelivery();
  // Delivery is over (done, or the connection closes): tells the waiters once.
  void EndDelivery();

  std::atomic<std::shared_ptr<IRemoteSession>> m_ParentRemoteSession;
  std::atomic<std::shared_ptr<ICarrier>> m_ParentCarrier;
  Strand m_strand;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_timer;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_shutdownTimer;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_deliveryTimer;
  // Numbers the shutdown timer's waits: a completion of a replaced wait is ignored.
  std::uint64_t m_shutdownWait = 0;
  // Stops and graceful closes waiting behind their markers.
  int m_markerWaits = 0;
  bool m_reading = false;
  bool m_readHeld = false;
  bool m_stopping = false;
  std::atomic<bool> m_closing{false};
  std::atomic<bool> m_delivering{false};
  bool m_writing = false;

  mutable std::mutex m_endpointMutex;
  boost::asio::ip::address m_remoteAddress;
  std::uint16_t m_remotePort = 0;
  std::uint16_t m_localPort = 0;
  std::string m_hostName;

  const int m_portClass;
  const std::uint64_t m_connectionId;

  mutable std::mutex m_countersMutex;
  std::uint64_t m_bytesReceived = 0;
  std::uint64_t m_bytesSent = 0;
  std::uint64_t m_previousBytesReceived = 0;
  std::uint64_t m_previousBytesSent = 0;
  std::uint64_t m_receiveRate = 0;
  std::uint64_t m_sendRate = 0;
  std::uint64_t m_lastRateTimeMs = 0;

  const int m_protocol;
  bool m_ipv6 = false;
  // The counters the connection counted into when it was made.
  const std::shared_ptr<CAsioStatistics> m_statistics;
};

template <class Operation>
void IConnection::Dispatch(Operation operation) {
  boost::asio::dispatch(m_strand, [self = shared_from_this(), operation = std::move(operation)]() mutable {
    operation(*self);
  });
}

template <class Socket>
void IConnection::SetIPsAndPorts(const Socket& socket) {
  boost::system::error_code localError;
  boost::system::error_code remoteError;
  const auto local = socket.local_endpoint(localError);
  const auto remote = socket.remote_endpoint(remoteError);
  ApplyEndpoints(localError, local.port(), remoteError, remote.address(), remote.port());
}

}  // namespace oxasiolib
