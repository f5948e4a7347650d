/*
 * Serves one HTTP GET per connection on the metrics port: a metrics document from a process-wide
 * handler, a robots file, or an error status. Received bytes enter through HandleReadInternal, and
 * RunRequestLoop carries them through a state machine that reads the head, interprets it, answers
 * and stops. A connection answers at most once; later input is discarded. The handler slot is
 * shared by all connections and guarded by a mutex, while the request fields belong to the single
 * connection. A timer, whose length depends on what the connection is doing, ends idle ones.
 */
#include "transport/connection/CMetricsHttpConnection.h"

#include "core/runtime/Logging.h"
#include "transport/buffers/CmdBufferImpl.h"
#include "transport/carrier/ICarrier.h"
#include "transport/connection/CHttpConnection.h"
#include "transport/session/IRemoteSession.h"

#include <boost/format.hpp>

#include <mutex>
#include <string_view>

namespace oxasiolib {
namespace {

// Applies only to a URI without '?': just its first 64 characters are matched, so a "/robots.txt"
// ending beyond them is not recognised.
constexpr std::size_t kMetricsPathWithoutQuery = 64;

std::mutex g_metricsHandlerMutex;
// The slot is allocated once and never deleted, so a connection still running during process exit
// does not meet a destroyed handler. Access it only with g_metricsHandlerMutex held.
CMetricsHttpConnection::MetricsRequestHandler& MetricsHandlerSlot() {
  static auto* slot = new CMetricsHttpConnection::MetricsRequestHandler();
  return *slot;
}

// Every status other than 200 and 404 goes out as 501, so a new status needs its own case here.
const char* MetricsStatusLine(int status) {
  switch (status) {
    case 200: return "200 OK\r\n";
    case 404: return "404 Not Found\r\n";
    default: return "501 Not Implemented\r\n";
  }
}

const char* MetricsContentTypeLine(int contentType) {
  switch (contentType) {
    case CMetricsHttpConnection::Content_Html: return "Content-Type: text/html\r\n";
    case CMetricsHttpConnection::Content_Xml: return "Content-Type: text/xml\r\n";
    case CMetricsHttpConnection::Content_Text: return "Content-Type: text/plain\r\n";
    default: return "";
  }
}

}  // namespace

CMetricsHttpConnection::CMetricsHttpConnection() : CTcpConnectionBase(PortClass_8080, HttpMetrics) {}

CMetricsHttpConnection::CMetricsHttpConnection(boost::asio::io_context& service,
                                               const oxhelper::DeadlineTimerFactory& timers)
    : CTcpConnectionBase(service, PortClass_8080, HttpMetrics, timers) {}

CMetricsHttpConnection::~CMetricsHttpConnection() = default;

void CMetricsHttpConnection::SetMetricsRequestHandler(MetricsRequestHandler handler) {
  // Declared outside the locked block so that the old handler is destroyed after the mutex is
  // released. Its captured objects may run destructors, and one that called back into this
  // function would otherwise deadlock.
  MetricsRequestHandler previous;
  {
    std::lock_guard lock(g_metricsHandlerMutex);
    previous = std::exchange(MetricsHandlerSlot(), std::move(handler));
  }
}

void CMetricsHttpConnection::HandleReadInternal(const std::shared_ptr<ICmdBuffer>& readBuffer) {
  // m_requestState stays at State_Stop after an answer, so without this test further bytes would
  // run Stop() again. IsStopping() is tested as well because a malformed head stops the connection
  // with no answer sent.
  if (m_answered || IsStopping()) {
    // Answered or stopped: what the client still sends is dropped until its end of stream.
    readBuffer->Consume(readBuffer->GetTotalSize());
    StartReadInternal();
    return;
  }
  RunRequestLoop();
}

// Resets what belongs to one request. m_answered and m_requestState are left alone: clearing
// m_answered would allow a second response.
void CMetricsHttpConnection::ClearRequest() {
  m_parserState = 0;
  m_request.Clear();
  m_pathKind = Path_None;
  m_fullUri.clear();
  m_closeAfter = false;
  m_keepAlive = false;
  m_ContentLength = 0;
}

// Runs states until more input is needed or the connection stops. A metrics request passes through
// State_ReadHead, State_Interpret, State_Metrics and State_Stop. A head may arrive in pieces:
// m_parserState and m_request keep the progress between calls, and each return for lack of input
// first starts another read.
void CMetricsHttpConnection::RunRequestLoop() {
  const std::shared_ptr<CmdBufferImpl>& input = GetReadBuffer();
  for (;;) {
    if (IsClosing()) return;
    switch (m_requestState) {
      case State_Reset:
        ClearRequest();
        m_requestState = State_ReadHead;
        break;
      case State_ReadHead: {
        if (input->GetTotalSize() == 0) {
          StartReadInternal();
          return;
        }
        const HttpHeadResult result =
            ReadRequestHead(*input, m_parserState, m_request, L"CMetricsHttpConnection", GetRemoteAddress());
        if (result == HttpHeadResult::Incomplete) {
          StartReadInternal();
          return;
        }
        m_requestState = result == HttpHeadResult::Complete ? State_Interpret : State_Stop;
        break;
      }
      case State_Interpret:
        // Version 1.0 closes by default. This must come before ReadHttpHeader(), whose Connection
        // header may override it.
        m_closeAfter = m_request.versionMinor == 0;
        ReadHttpHeader();
        // Preset for the 501 and 404 branches below, which only send their answer; a recognised
        // path replaces it.
        m_requestState = State_Stop;
        if (m_request.method != "GET") {
          if (oxhelper::GetLogLevel() <= 100) {
            oxhelper::LogText(L"CMetricsHttpConnection::HandleReadInternal(): Unknown Request-Methode: " +
                                  httptext::Widen(m_request.method),
                              100);
          }
          SendHttpResponse(501, std::string(), 0);
        } else if (!ParseURI()) {
          SendHttpResponse(404, std::string(), 0);
        } else {
          // The path kind is used directly as the next state, so the Path_ values must stay
          // numerically equal to their matching State_ values.
          m_requestState = static_cast<std::uint32_t>(m_pathKind);
        }
        break;
      case State_Stop:
        Stop();
        // Comes after the answer was built, because SendHttpResponse still needs the request's
        // version.
        ClearRequest();
        return;
      case State_Favicon:
        SendHttpResponse(404, std::string(), 0);
        if (oxhelper::GetLogLevel() <= 70) {
          oxhelper::LogText(L"CMetricsHttpConnection::HandleReadInternal(): Favicon requested", 70);
        }
        m_requestState = State_Stop;
        break;
      case State_Robots:
        SendHttpResponse(200, CHttpConnection::RobotsFile(), Content_Text);
        if (oxhelper::GetLogLevel() <= 70) {
          oxhelper::LogText(L"CMetricsHttpConnection::HandleReadInternal(): /robots.txt requested", 70);
        }
        m_requestState = State_Stop;
        break;
      case State_Metrics: {
        // The handler is copied under the lock and called without it, so a slow handler does not
        // block other connections. A replaced handler may therefore still be running after
        // SetMetricsRequestHandler returns, and what it captured must remain valid until then.
        MetricsRequestHandler handler;
        {
          std::lock_guard lock(g_metricsHandlerMutex);
          handler = MetricsHandlerSlot();
        }
        if (handler) {
          const MetricsAnswer answer = handler(m_fullUri);
          SendHttpResponse(200, answer.second, answer.first);
        } else {
          // No metrics in this system: nothing is served.
          SendHttpResponse(404, std::string(), 0);
        }
        m_requestState = State_Stop;
        break;
      }
      default:
        oxhelper::LogText(L"CMetricsHttpConnection::HandleReadInternal(): Unknown state. State=" +
                              std::to_wstring(m_requestState),
                          400);
        m_requestState = State_Stop;
        break;
    }
  }
}

// Later headers override earlier ones. A Content-length that does not parse leaves the value
// unchanged, which is 0 unless an earlier header set it.
void CMetricsHttpConnection::ReadHttpHeader() {
  for (const auto& [name, value] : m_request.headers) {
    if (httptext::EqualsNoCase(name, "Content-length")) {
      if (const std::optional<std::uint32_t> length = httptext::ParseUInt32(value)) m_ContentLength = *length;
    } else if (httptext::EqualsNoCase(name, "Connection") || httptext::EqualsNoCase(name, "X-Connection")) {
      if (httptext::EqualsNoCase(value, "keep-alive")) {
        m_keepAlive = true;
        m_closeAfter = false;
      } else if (httptext::EqualsNoCase(value, "close")) {
        m_closeAfter = true;
        m_keepAlive = false;
      }
    }
  }
}

// Sets m_pathKind, or returns false for an unknown path. The tests run in order, so
// "/metrics/favicon.ico" counts as the favicon. "/metrics" may stand anywhere in the path; for
// "/metrics?x=1" the path is "/metrics", but the handler receives the whole URI with its query.
bool CMetricsHttpConnection::ParseURI() {
  const std::string& uri = m_request.uri;
  const std::size_t question = uri.find('?');
  const std::string_view path = question == std::string::npos
                                    ? std::string_view(uri).substr(0, kMetricsPathWithoutQuery)
                                    : std::string_view(uri).substr(0, question);
  if (httptext::EndsWith(path, "/favicon.ico")) {
    m_pathKind = Path_Favicon;
  } else if (httptext::EndsWith(path, "/robots.txt")) {
    m_pathKind = Path_Robots;
  } else if (path.find("/metrics") != std::string_view::npos) {
    m_pathKind = Path_Metrics;
    m_fullUri = uri;
  } else {
    if (oxhelper::GetLogLevel() <= 100) {
      oxhelper::LogText(L"CMetricsHttpConnection::ParseURI: Wrong filepath: " + httptext::Widen(uri), 100);
    }
    return false;
  }
  return true;
}

void CMetricsHttpConnection::SendHttpResponse(int status, const std::string& body, int contentType) {
  // Only the first answer is sent; any later call is ignored.
  if (m_answered) return;
  m_answered = true;
  std::string answer = "HTTP";
  answer += m_request.versionMinor == 1 ? "/1.1 " : "/1.0 ";
  answer += MetricsStatusLine(status);
  answer += "Pragma: no-cache\r\nCache-control: no-cache, no-store\r\n";
  // An empty body gets no Content-Type line, which is why the error answers can pass 0 as the
  // content type.
  if (!body.empty()) answer += MetricsContentTypeLine(contentType);
  answer += "Connection: close\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n";
  answer += body;
  IConnection::SendDataAsio(std::make_shared<CmdBufferImpl>(reinterpret_cast<const std::uint8_t*>(answer.data()),
                                                            answer.size()),
                            std::vector<SendHandler>());
}

bool CMetricsHttpConnection::CheckCarrierType(const std::shared_ptr<ICarrier>& carrier) {
  // A missing carrier is accepted; only one of another type is refused.
  if (!carrier || carrier->GetType() == ICarrier::Type_Http) return true;
  oxhelper::LogFormatted(boost::wformat(L"CHttpConnection[%1%]::CheckCarrierType(): Wrong type %2%") %
                             GetConnectionID() % carrier->GetType(),
                         400);
  return false;
}

// Pending writes take precedence over an attached session when the length is chosen. The seconds
// are captured by value, so the log shows the timeout that was armed.
void CMetricsHttpConnection::ResetTimeout() {
  int seconds = kTimeoutSeconds;
  if (IsWriting()) {
    seconds = kWritingTimeoutSeconds;
  } else if (GetRemoteSession() && GetParentCarrier()) {
    seconds = kSessionTimeoutSeconds;
  }
  ArmFirstTimer(boost::posix_time::seconds(seconds),
                [seconds](CTcpConnectionBase& self, const boost::system::error_code& ec) {
                  static_cast<CMetricsHttpConnection&>(self).HandleTimeOut(ec, seconds);
                });
}

void CMetricsHttpConnection::HandleTimeOut(const boost::system::error_code& error, int seconds) {
  // A cancelled timer also calls its handler, with an error; that is not a timeout and must not
  // close the connection.
  if (error) return;
  if (!GetSocket().is_open()) {
    oxhelper::LogText(L"CMetricsHttpConnection::HandleTimeOut(): socket is already closed", 200);
    CloseInternal(false);
    return;
  }
  const std::shared_ptr<IRemoteSession> session = GetRemoteSession();
  const std::shared_ptr<ICarrier> carrier = GetParentCarrier();
  if (!session || !carrier) {
    if (oxhelper::GetLogLevel() <= 100) {
      oxhelper::LogText(L"CMetricsHttpConnection::HandleTimeOut(): m_RemoteSession or m_ParentCarrier is NULL", 100);
    }
    CloseInternal(false);
    return;
  }
  // An answer still being written is not cut off: the timer is armed again, now with the writing
  // timeout.
  if (IsWriting()) {
    ResetTimeout();
    return;
  }
  if (carrier->WasEndSessionSent()) {
    oxhelper::LogFormatted(boost::wformat(L"CMetricsHttpConnection[%1%]::HandleTimeOut(): TimeOut (%2%s) reached and "
                                          L"EndSession was already sent. Close Connection.") %
                               GetConnectionID() % seconds,
                           200);
    StopInternal();
    return;
  }
  if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(boost::wformat(L"CMetricsHttpConnection::HandleTimeOut(): Request timed out from ClientID "
                                          L"%1% with timeout %2%") %
                               session->GetClientID() % seconds,
                           100);
  }
  StopInternal();
}

}  // namespace oxasiolib
