#pragma once
// The outgoing connection of the HTTP tunnel. To its carrier (an HTTP
// carrier) it is an ordinary stream connection; every byte travels in HTTP
// requests made through the tunnel's HTTP client:
//
// - din: a GET that fetches bytes from the server; exactly one is
//   outstanding once reading, and each is followed by the next one once it
//   finished and the carrier parsed its bytes (the HTTP client reads
//   an answer to its end: the pause between dins is the only hold on the
//   server, and more than kMaxUnconsumedBytes waiting ends the carrier);
// - dout: a POST that carries the queued bytes up. In plain mode one runs at
//   a time with every byte queued when it starts, and the commands it covers
//   complete by the uploaded byte count; in fast mode it streams up to
//   500,000 bytes, pulled by the client from the streaming body.
//
// The connect sends the first din with session id 0 and reads the answer
// (HttpTunnelHandshake); fast mode then proves with the probe "123" that the
// path does not hold answers back, and falls back to plain mode when it
// does. An answer 407 while connecting asks the process-wide
// proxy-credentials request and starts the connect again with the answer.
//
// The packet numbers of both directions live in the carrier, so that a new
// connection of the same carrier continues them. Everything runs on the
// connection's strand, except the streaming body (under the body mutex) and
// the streaming budget, which the client's read function touches from the
// client's thread.

#include "http/HttpClientParameters.h"
#include "transport/connection/CTcpConnectionBase.h"
#include "transport/connection/HttpTunnelHandshake.h"
#include "transport/connection/ITunnelHttpClient.h"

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

class HttpCarrier;

class CHttpConnectionOutgoing : public CTcpConnectionBase {
 public:
  // Makes the base client with the connection's parameters.
  using ClientFactory = std::function<std::shared_ptr<ITunnelHttpClient>(const oxhttp::HttpClientParameters&)>;
  // The device's own ID, sent as "id".
  using ClientIdSource = std::function<std::uint32_t()>;

  // The declared length of every streaming dout.
  static constexpr std::uint64_t kStreamingLength = 500000;
  static constexpr int kConnectTransferSeconds = 8;
  static constexpr int kPlainDinTransferSeconds = 30;
  static constexpr int kPlainDoutTransferSeconds = 8;
  // Most bytes of an error answer's body in its log line.
  static constexpr std::size_t kMaxLoggedBody = 1024;
  // Most bytes of din answers received and not yet parsed by the carrier;
  // past it the carrier ends (the HTTP client cannot hold the server back).
  static constexpr std::size_t kMaxUnconsumedBytes = 25165824;

  // On the process-wide I/O service, with the product's HTTP client and own ID.
  explicit CHttpConnectionOutgoing(bool fast);
  // On the given service; empty seams take the product's defaults.
  CHttpConnectionOutgoing(boost::asio::io_context& service, bool fast, ClientFactory clients,
                          ClientIdSource clientId = {}, const oxhelper::DeadlineTimerFactory& timers = {});
  ~CHttpConnectionOutgoing() override;

  ConnectionType GetType() const override { return Type_HttpOut; }
  void StartRead() override;
  void Stop() override;
  // SendRawData: only while connected; before, the handlers get AsioLib 17.
  void SendData(const std::shared_ptr<ICmdBuffer>& buffer, const std::vector<SendHandler>& handlers) override;
  // The graceful flag is ignored.
  void Close(bool graceful) override;
  void ResolveAndConnect(const std::optional<oxhelper::ProxyOptions>& proxy, std::uint32_t timeoutSeconds) override;
  std::size_t GetSendQueueCount() const override;
  std::size_t GetSendQueueBytes() const override;

  // HttpFast runs (any thread).
  bool IsHttpFastEstablished() const { return m_fastEstablished.load(); }
  // Still asks for fast mode (it never comes back once given up).
  bool IsFastMode() const { return m_fastMode.load(); }
  std::uint32_t GetTunnelSessionId() const { return m_sessionId.load(); }

 protected:
  void StartReadInternal() override;
  void HandleReadInternal(const std::shared_ptr<ICmdBuffer>& readBuffer) override;
  bool CheckCarrierType(const std::shared_ptr<ICarrier>& carrier) override;
  void ResetTimeout() override;
  void ClearSendQueueWithError(const boost::system::error_code& error) override;
  bool IsSendQueueEmpty() const override;
  void PushSendBuffer(SendCompletion entry) override;
  void WriteSendQueue() override {}
  void PostEmptyWriteCompletion() override {}
  void HandleReadError(const boost::system::error_code&) override {}
  bool ShutdownHelper() override { return false; }

 private:
  enum ConnectState : int { NotConnected = 0, Connecting = 1, Connected = 2 };
  using RequestPtr = std::shared_ptr<ITunnelHttpRequest>;
  // A queued command and the bytes of it not yet carried up.
  struct QueuedSend {
    SendCompletion completion;
    std::size_t remaining = 0;
  };

  std::shared_ptr<CHttpConnectionOutgoing> Self();
  std::shared_ptr<HttpCarrier> Carrier() const;
  // The request's callbacks, each moving its work onto the strand.
  ITunnelHttpRequest::Callbacks MakeCallbacks(const RequestPtr& request, bool dout, bool handshake);
  std::string CreateUrlString(int direction);

  void RestartConnectInternal();
  // `piece` counts the bytes as unconsumed while it is held.
  void WriteCb(const RequestPtr& request, std::size_t length, const std::shared_ptr<std::uint8_t[]>& bytes,
               const std::shared_ptr<void>& piece);
  void HeaderCb(const RequestPtr& request);
  void TransferFinishedCb(const RequestPtr& request, bool dout, std::uint64_t downloaded, std::uint64_t uploaded);
  void TransferHandshakeFinishedCb(const RequestPtr& request, bool dout, std::uint64_t downloaded,
                                   std::uint64_t uploaded);
  void ConnectInternal(const std::uint8_t* bytes, std::size_t length);
  void PostProbe(const char* probe);
  void MarkConnected();
  void FailureStep(int status);
  void OnProxyReply(bool ok, const oxhelper::ProxyOptions& proxy);
  // True when the request is the read or send request of this connection.
  bool IsOurs(const RequestPtr& request) const;

  void SendRawDataInternal(const std::shared_ptr<ICmdBuffer>& buffer, const std::vector<SendHandler>& handlers);
  void StartPlainDout();
  void StartStreamingDout();
  oxhttp::RequestReadResponse ReadDataCb(boost::asio::mutable_buffer buffer);
  bool RewindDataCb();
  // Completes the queued commands that `bytes` uploaded bytes cover.
  void AccountUploaded(std::size_t bytes);
  // A piece of a din answer arrived (the HTTP client's thread): false when
  // it passes the unconsumed limit, which ends the carrier.
  bool CountUnconsumed(std::size_t length);
  // The carrier parsed (or the connection dropped) a piece (any thread).
  void PieceConsumed(std::size_t length);

  void StopStep();
  void CloseStep();
  bool IsStopStepDone() const { return m_stopStepDone; }

  const ClientFactory m_clients;
  const ClientIdSource m_clientId;
  std::atomic<bool> m_fastMode;
  std::atomic<bool> m_fastEstablished{false};
  std::atomic<int> m_connectState{NotConnected};
  std::atomic<std::uint32_t> m_sessionId{0};

  std::shared_ptr<ITunnelHttpClient> m_base;
  RequestPtr m_readRequest;
  RequestPtr m_sendRequest;
  std::optional<HttpTunnelHandshake> m_handshake;
  bool m_fastSettled = false;
  bool m_dinHandshakeDone = false;
  bool m_doutHandshakeDone = false;
  bool m_readPending = false;
  bool m_readAgain = false;
  // The outstanding (or last) din is the connect's first one, not one of the reading.
  bool m_connectDin = false;
  bool m_sending = false;
  std::string m_proxyText;
  bool m_stopStepDone = false;
  bool m_closeStepDone = false;

  std::deque<QueuedSend> m_queue;
  std::size_t m_queueBytes = 0;

  std::mutex m_bodyMutex;
  std::deque<std::uint8_t> m_streamBody;
  std::atomic<std::uint64_t> m_budget{0};

  // Bytes of din answers on their way to the carrier's parser. The next din
  // waits until they were parsed, so that a server is not asked for more
  // than the device has taken (a din held so: m_dinHeld, on the strand).
  std::atomic<std::size_t> m_unconsumedBytes{0};
  std::atomic<bool> m_unconsumedLimitReached{false};
  bool m_dinHeld = false;
};

}  // namespace oxasiolib
