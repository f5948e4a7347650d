#pragma once
// The carrier of a remote session that runs through the HTTP tunnel. Its two
// sides differ:
//
// - client side (an outgoing session): the tunnel's client connection acts
//   as a stream, so the carrier writes its batches to its first connection as
//   the TCP carrier does;
// - server side: the peer fetches data with GET requests that may arrive on
//   any of the session's server connections, or on none for a while. Each
//   write is copied once into the GET send buffer with its completions, and a
//   connection that holds a waiting GET is woken; it takes the bytes out when
//   it answers and runs the completions once they were written. The carrier
//   also keeps the last GET answer for a repeated GET.
//
// The GET send buffer is counted: a peer that stops polling cannot make it
// grow beyond the carrier's own queue limit; past it the carrier ends as at
// that limit, and every entry fails with AsioLib 1.
//
// Both sides keep the tunnel's per-direction packet numbers here, so that a
// new connection of the same carrier continues them; the server side also
// keeps the HttpFast state and the received bytes of the last POST. These
// four values sit under one mutex, read and written by the server
// connections from their strands; what decides on a value and writes it
// (a request's packet number against the last one) is one operation under
// the mutex, so that two connections of a session never both take a number.
//
// The carrier does not reconnect: on the client side the loss of its
// connection ends it; on the server side the base waits 12 s for the next
// request's connection.

#include "transport/carrier/TcpCarrierBase.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace oxasiolib {

class ConnectionContainerHttp;

class HttpCarrier : public TcpCarrierBase {
 public:
  // The first packet number of each direction, less one.
  static constexpr std::uint32_t kFirstPacketId = 10000000;
  // The HttpFast states of the server side.
  static constexpr std::int32_t kHttpFastNone = 0;
  static constexpr std::int32_t kHttpFastPending = 1;
  static constexpr std::int32_t kHttpFastActive = 2;
  static constexpr std::int32_t kHttpFastTimedOut = 3;
  static constexpr std::int32_t kHttpFastFailed = -1;

  HttpCarrier(std::shared_ptr<IRemoteSession> session, Strand strand,
              const oxhelper::DeadlineTimerFactory& timers = {});
  ~HttpCarrier() override;

  int GetType() const override { return Type_Http; }
  // 2 (HttpFast) when the first connection is a client connection in fast mode, else 1 (Http).
  int GetTransportKind() const override;
  bool StartRead() override;
  bool CanAwaitReconnect() override { return false; }
  oxhelper::CarrierType GetCarrierType() const override { return oxhelper::CarrierType::Router; }
  // The client side answers the server's beep; the server side does not.
  void ReceiveKeepAliveBeep() override;

  const std::shared_ptr<ConnectionContainerHttp>& GetHttpConnectionContainer() const { return m_httpConnections; }

  // ---- the server connections' side ----
  // Copies the bytes into a new entry with its completions and wakes a
  // connection with a waiting GET.
  void QueueGETSendData(const std::uint8_t* bytes, std::size_t length, std::vector<SendHandler> completions);
  // Appends up to `limit` queued bytes, oldest first, to `out`, and the
  // completions of every entry used up to `completions`; the caller runs
  // those once the bytes were written. Returns the count.
  std::size_t TakeGETSendData(std::vector<std::uint8_t>& out, std::size_t limit,
                              std::vector<SendHandler>& completions);
  // Bytes and entries waiting in the GET send buffer.
  std::size_t GetGETSendBufferBytes() const;
  std::size_t GetGETSendBufferCount() const;
  // The last GET answer, for a repeated GET.
  void SetLastGETData(const std::uint8_t* bytes, std::size_t length);
  std::vector<std::uint8_t> GetLastGETData() const;

  // ---- the shared values ----
  std::int32_t GetHttpFastState() const;
  void SetHttpFastState(std::int32_t state);
  std::uint32_t GetLastGETPacketId() const;
  void SetLastGETPacketId(std::uint32_t id);
  std::uint32_t GetLastPOSTPacketId() const;
  void SetLastPOSTPacketId(std::uint32_t id);
  std::uint32_t GetLastPOSTReceivedBytes() const;
  void SetLastPOSTReceivedBytes(std::uint32_t bytes);
  // Client side: raises the direction's number by one and returns it.
  std::uint32_t NextGETPacketId();
  std::uint32_t NextPOSTPacketId();

  // Server side: a request's packet number against the last one of its
  // direction, decided and recorded in one step.
  enum class PacketOrder { kNewer, kSame, kOlder };
  struct PacketTaken {
    PacketOrder order = PacketOrder::kOlder;
    // The last number before this request.
    std::uint32_t last = 0;
    // POST: the bytes received of the last number before this request.
    std::uint32_t receivedBytes = 0;
  };
  // A newer GET number becomes the last.
  PacketTaken TakeGETPacketId(std::uint32_t id);
  // A newer POST number becomes the last, with `receivedBytes` received of it.
  PacketTaken TakePOSTPacketId(std::uint32_t id, std::uint32_t receivedBytes);
  // Adds to the bytes received of the last POST number.
  void AddLastPOSTReceivedBytes(std::uint32_t bytes);
  // The last GET number raised by one.
  void AdvanceLastGETPacketId();

 protected:
  bool SendRawData(const std::shared_ptr<ICmdBuffer>& buffer, std::size_t count,
                   const std::vector<SendHandler>& handlers) override;
  // Fails every entry of the GET send buffer with AsioLib 1.
  void ClearCallbacks() override;
  bool StartReconnectOutgoing(const std::shared_ptr<IConnection>&) override { return false; }
  void OnLastConnectionRemoved() override {}

 private:
  struct GETSendEntry {
    std::shared_ptr<std::vector<std::uint8_t>> bytes;
    // The part not taken yet starts here.
    std::size_t position = 0;
    std::vector<SendHandler> completions;
  };

  bool IsOutgoing() const;
  // One of the shared values, under their mutex.
  template <class T>
  T ReadShared(const T& field) const {
    std::lock_guard lock(m_sharedMutex);
    return field;
  }
  template <class T>
  void WriteShared(T& field, T value) {
    std::lock_guard lock(m_sharedMutex);
    field = value;
  }

  const std::shared_ptr<ConnectionContainerHttp> m_httpConnections;

  mutable std::mutex m_getSendMutex;
  std::deque<GETSendEntry> m_getSendBuffer;
  std::size_t m_getSendBytes = 0;

  mutable std::mutex m_sharedMutex;
  std::int32_t m_httpFastState = kHttpFastNone;
  std::uint32_t m_lastGETPacketId = kFirstPacketId;
  std::uint32_t m_lastPOSTPacketId = kFirstPacketId;
  std::uint32_t m_lastPOSTReceivedBytes = 0;

  mutable std::mutex m_lastGETMutex;
  std::vector<std::uint8_t> m_lastGETData;
};

}  // namespace oxasiolib
