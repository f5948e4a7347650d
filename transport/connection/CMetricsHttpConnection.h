#pragma once
// A plain HTTP connection accepted on the metrics port (8080): it answers one
// GET and ends. "/metrics" anywhere in the path is served by the process-wide
// metrics handler (the whole URI with its query goes to it); a path that ends
// with "/robots.txt" gets the robots file, one that ends with "/favicon.ico"
// 404. The suffix tests come first, so "/metrics/robots.txt" is the robots
// file. Without a handler installed "/metrics" is answered 404.
//
// One request per TCP connection: every answer says "Connection: close" and
// the connection stops once it is queued; what the client sends after its
// first head is never answered. Other methods than "GET" get 501, a head that
// cannot be read no answer. The connection never has a session: a client
// that sends nothing is closed after 5 s (21 s while a write is in progress).
//
// Everything runs on the connection's strand; the handler is called there
// and returns its whole answer at once.

#include "transport/connection/CTcpConnectionBase.h"
#include "transport/connection/HttpRequestHeadParser.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace oxasiolib {

class CMetricsHttpConnection : public CTcpConnectionBase {
 public:
  enum ContentType : int { Content_Html = 1, Content_Xml = 2, Content_Text = 3 };
  // The answer of the metrics handler: content type (1 to 3) and body.
  using MetricsAnswer = std::pair<int, std::string>;
  // Takes the request's whole URI (path and query, escapes replaced).
  using MetricsRequestHandler = std::function<MetricsAnswer(const std::string& uri)>;

  static constexpr int kTimeoutSeconds = 5;
  static constexpr int kWritingTimeoutSeconds = 21;
  // With a session and a carrier, which a metrics connection never gets.
  static constexpr int kSessionTimeoutSeconds = 25;

  // On the process-wide I/O service (the accept server's way).
  CMetricsHttpConnection();
  // On the given service, with timers of the given factory.
  CMetricsHttpConnection(boost::asio::io_context& service, const oxhelper::DeadlineTimerFactory& timers = {});
  ~CMetricsHttpConnection() override;

  // Installs the process-wide handler; an empty one removes it.
  static void SetMetricsRequestHandler(MetricsRequestHandler handler);

  ConnectionType GetType() const override { return Type_Http; }

 protected:
  void HandleReadInternal(const std::shared_ptr<ICmdBuffer>& readBuffer) override;
  bool CheckCarrierType(const std::shared_ptr<ICarrier>& carrier) override;
  bool ResetTimeoutOnWrite() const override { return true; }
  void ResetTimeout() override;

 private:
  enum RequestState : std::uint32_t {
    State_Reset = 0,
    State_ReadHead = 1,
    State_Interpret = 2,
    State_Stop = 4,
    State_Favicon = 5,
    State_Robots = 6,
    State_Metrics = 7,
  };
  enum PathKind : int { Path_None = 0, Path_Favicon = 5, Path_Robots = 6, Path_Metrics = 7 };

  void RunRequestLoop();
  void ClearRequest();
  void ReadHttpHeader();
  bool ParseURI();
  // Queues the whole answer; the caller stops the connection.
  void SendHttpResponse(int status, const std::string& body, int contentType);
  void HandleTimeOut(const boost::system::error_code& error, int seconds);

  std::uint32_t m_requestState = State_Reset;
  std::uint32_t m_parserState = 0;
  HttpRequestHead m_request;
  int m_pathKind = Path_None;
  // The URI the handler gets.
  std::string m_fullUri;
  bool m_closeAfter = false;
  bool m_keepAlive = false;
  std::uint32_t m_ContentLength = 0;
  // Set once the answer is queued: the connection answers nothing more.
  bool m_answered = false;
};

}  // namespace oxasiolib
