#pragma once
// The server end of the HTTP tunnel: an accepted TCP connection that reads
// HTTP/1.x requests one after another and serves
//
// - the tunnel's "/din.aspx" (GET: the client fetches what the session's HTTP
//   carrier queued for it) and "/dout.aspx" (POST, or GET with "data=": the
//   client uploads), which open a tunnel session or carry data of an existing
//   one. A session may have several of these connections at once, one per TCP
//   connection of the client; a connection moves to the session each request
//   names;
// - "/crossdomain.xml", "/robots.txt", "/favicon.ico" and "/selftest".
//
// Each connection runs a request state machine on its strand (states 0 to
// 15). The carrier keeps what is to be sent in its GET send buffer until a
// connection that holds a waiting GET takes it; the packet numbers of both
// directions and the HttpFast state live in the carrier, shared by all the
// session's connections.
//
// A dout's bytes are handed to the carrier before its answer is queued: the
// answer may go out at once, and the client's next dout, read by another
// connection on another thread, must not reach the carrier before them.
//
// A tunnel session is named by an eight-digit number drawn from the secure
// random source (never counted up: whoever saw one session's number must not
// be able to guess the next one's and fetch its data).
//
// Time-outs: 5 s without a session, 21 s while a write runs, else 6 to 95 s
// by session type and request; a waiting GET is fed a keep-alive beep when
// its time runs out. A write that moved no byte between two expiries closes
// the connection, its queued completions failed: a client that stops
// reading cannot hold the connection, its queue and its carrier for ever.
// While a session's HttpFast handshake is pending the wait is 3 s (1 s once a
// probe byte came).

#include "transport/connection/CTcpConnectionBase.h"
#include "transport/connection/ConnectCallbacks.h"
#include "transport/connection/HttpRequestHeadParser.h"
#include "transport/connection/IHttpGetConnection.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oxasiolib {

class HttpCarrier;

class CHttpConnection : public CTcpConnectionBase, public IHttpGetConnection {
 public:
  // Starts something else than the network self test (CSelftest) for
  // "/selftest", which then answers through SendHttpResponse; what it returns
  // is kept while the connection lives.
  using SelftestStarter = std::function<std::shared_ptr<void>(const std::shared_ptr<CHttpConnection>&)>;
  using ExtraHeaders = std::vector<std::pair<std::string, std::string>>;

  enum ContentType : int { Content_None = 0, Content_OctetStream = 1, Content_Html = 2, Content_Xml = 3,
                           Content_Text = 4 };
  enum MethodKind : int { Method_None = 0, Method_Get = 1, Method_Post = 2 };
  enum PathKind : int { Path_None = 0, Path_Din = 1, Path_Dout = 2, Path_CrossDomain = 3, Path_Selftest = 4,
                        Path_Favicon = 5, Path_Robots = 6 };

  // The domain of the service's web site, allowed by the cross-domain policy.
  static constexpr const char* kCrossDomainSiteDomain = "oxbrindle.com";
  // The announced length of a streaming GET answer in HttpFast mode, and of the handshake answer.
  static constexpr std::uint32_t kStreamingLength = 500000;
  static constexpr std::uint32_t kHandshakeAnswerLength = 17;
  // A direct GET answer of at least this many bytes carries "X-Measure: 1".
  static constexpr std::size_t kMeasureThreshold = 5120;
  // Draws of a session number before the creation gives up.
  static constexpr int kSessionNumberDraws = 64;

  // On the process-wide I/O service (the accept server's way).
  explicit CHttpConnection(const ConnectCallbacks& callbacks);
  // On the given service, with timers of the given factory.
  CHttpConnection(boost::asio::io_context& service, const ConnectCallbacks& callbacks,
                  const oxhelper::DeadlineTimerFactory& timers = {});
  ~CHttpConnection() override;

  // Replaces the network self test behind "/selftest" process-wide; an empty
  // starter puts the self test back.
  static void SetSelftestStarter(SelftestStarter starter);

  // The canned bodies.
  static const std::string& SessionNotFoundPage();
  static const std::string& RobotsFile();
  static const std::string& CrossDomainPolicy();

  ConnectionType GetType() const override { return Type_Http; }

  // IHttpGetConnection.
  bool IsGETRequestWaitingForData() const override { return m_GETRequestWaitingForData.load(); }
  // Posts SendWaitingGETDataInternal(direct) to the strand.
  void SendWaitingGETData(bool direct) override;

  // Builds the answer and queues it with the completions; stops the
  // connection afterwards when closeAfter is set. On the strand. Returns the
  // answer's size in bytes.
  std::size_t SendHttpResponse(const std::uint8_t* body, std::size_t length, int contentType, bool closeAfter,
                               std::vector<SendHandler> completions, int status,
                               const ExtraHeaders& extraHeaders = {});

  // Test access (any thread after the strand went quiet).
  std::uint32_t GetRequestState() const { return m_requestState; }
  std::uint32_t GetContentLength() const { return m_ContentLength; }

 protected:
  // Outgoing carrier data goes to the carrier's GET send buffer.
  void SendDataAsio(const std::shared_ptr<ICmdBuffer>& buffer, const std::vector<SendHandler>& handlers) override;
  void SendDataAsio(const std::vector<std::shared_ptr<ICmdBuffer>>& buffers,
                    const std::vector<SendHandler>& handlers) override;
  void HandleReadInternal(const std::shared_ptr<ICmdBuffer>& readBuffer) override;
  bool CheckCarrierType(const std::shared_ptr<ICarrier>& carrier) override;
  bool ResetTimeoutOnWrite() const override { return true; }
  // A stopping or closed connection holds no waiting GET any more.
  void OnStopping() override;
  void OnClosed() override;
  void ResetTimeout() override;

 private:
  enum RequestState : std::uint32_t {
    State_Reset = 0,
    State_ReadHead = 1,
    State_Interpret = 2,
    State_OnSession = 3,
    State_PostData = 4,
    State_NewSession = 5,
    State_SendWaiting = 6,
    State_ResendWaiting = 7,
    State_Next = 8,
    State_Stop = 9,
    State_Handshake = 10,
    State_CrossDomain = 11,
    State_DrainUnknownSession = 12,
    State_Selftest = 13,
    State_Favicon = 14,
    State_Robots = 15,
  };

  void RunRequestLoop();
  // Starts the next read, or goes on at once when bytes are buffered.
  bool ReadMore();
  void ClearRequest();
  // Answers without body, with close.
  void AnswerAndClose(int status);
  void ReadHttpHeader();
  bool ParseURI();
  bool ParseGetURI(const std::string& query);
  // Rule G: stop when the request closes and no GET waits, else the next request.
  std::uint32_t NextAfterAnswer() const;

  bool CheckRemoteSession();
  bool NewHttpSession();
  std::uint32_t ProcessGetURI();
  std::uint32_t ProcessPostURI();
  std::uint32_t ProcessPostData();
  std::uint32_t ProcessHttpFastHandshake();
  void SendWaitingGETDataInternal(bool direct);
  void ResendWaitingGETData();
  // Hands the bytes to the carrier as received data; the socket reads again
  // once the carrier parsed them.
  void HandToCarrier(const std::shared_ptr<HttpCarrier>& carrier, const std::uint8_t* bytes, std::size_t length);

  void HandleTimeOut(const boost::system::error_code& error, int seconds);
  void HandleHttpFastHandshakeTimeOut(const boost::system::error_code& error);

  std::shared_ptr<HttpCarrier> GetHttpCarrier() const;
  std::vector<std::uint8_t> BuildHttpResponse(const std::uint8_t* body, std::size_t length, int contentType,
                                              bool closeAfter, int status, const ExtraHeaders& extraHeaders);

  // 1. the session context, given to every session made here
  const ConnectCallbacks m_callbacks;
  // 2.
  std::uint32_t m_requestState = State_Reset;
  // 3.
  std::uint32_t m_parserState = 0;
  HttpRequestHead m_request;
  // 4. and 5.
  int m_methodKind = Method_None;
  int m_pathKind = Path_None;
  // 6.
  std::uint32_t m_sessionId = 0;
  std::uint32_t m_packetId = 0;
  std::uint32_t m_clientId = 0;
  bool m_httpFastRequested = false;
  // This connection opened a session (it opens no second one).
  bool m_sessionOpened = false;
  bool m_hasData = false;
  std::string m_data;
  // 7.
  bool m_closeAfter = false;
  bool m_keepAlive = false;
  // 8.
  std::shared_ptr<void> m_selftest;
  // 9. read by the carrier from other threads
  std::atomic<bool> m_GETRequestWaitingForData{false};
  // 10. to 12.
  std::uint32_t m_ContentLength = 0;
  std::uint32_t m_discardCount = 0;
  std::array<char, 3> m_handshakeBytes{{'0', '0', '0'}};
  std::uint32_t m_handshakeCount = 0;
  // The bytes sent when a write was found in progress at an expiry.
  std::optional<std::uint64_t> m_writeStallMark;
};

}  // namespace oxasiolib
