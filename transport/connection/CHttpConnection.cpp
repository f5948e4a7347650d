/*
 * Serves the server end of a tunnel that carries session data over HTTP: POST bodies bring bytes
 * up, open GETs take queued bytes down. Received bytes drive one state machine, RunRequestLoop(),
 * whose state lives in members, so a read that ends in mid-request resumes where it stopped. Data
 * in both directions passes through the session's HttpCarrier, which other connections may share
 * and which keeps the packet numbers that tell new, repeated and old requests apart.
 * m_ContentLength counts the unread body of a POST and later the unsent body of an open answer, so
 * the first must reach zero before the second begins.
 */
#include "transport/connection/CHttpConnection.h"

#include "core/commands/CCommand.h"
#include "core/runtime/Base64.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "encryption/crypto/RandomSource.h"
#include "platform/LittleEndian.h"
#include "transport/carrier/HttpCarrier.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/connection/CSelftest.h"
#include "transport/session/IRemoteSession.h"
#include "transport/session/RemoteSession.h"
#include "transport/session/RemoteSessionFactory.h"
#include "transport/session/RemoteSessionManager.h"
#include "transport/buffers/CmdBufferImpl.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <mutex>
#include <string_view>

namespace oxasiolib {
namespace {

constexpr std::uint16_t kHttpConnKeepAliveBeep = 27;  // CMD_KEEPALIVEBEEP
// Largest body length announced, and the most taken from the carrier for one ordinary GET. It
// keeps lengths within 31 bits, so the casts from size_t to uint32 cannot truncate.
constexpr std::uint32_t kHttpConnNoLimit = 0x7FFFFFFFu;
// A URI without "?" is cut to this many characters before its ending is compared, so a file name
// that lies further back is not recognised.
constexpr std::size_t kHttpConnPathWithoutQuery = 64;

// Seconds of the time-outs.
constexpr int kHttpConnNoSession = 5;
// Interval between two progress checks of a write, not a limit for the whole write:
// HandleTimeOut() closes only when an interval passed without a byte sent.
constexpr int kHttpConnWriting = 21;
constexpr int kHttpConnRoutingWaiting = 6;
constexpr int kHttpConnFastPost = 95;
constexpr int kHttpConnRoutingPost = 21;
constexpr int kHttpConnRoutingOther = 30;
constexpr int kHttpConnWaiting = 25;
constexpr int kHttpConnOther = 95;
constexpr int kHttpConnHandshakeFirst = 3;
constexpr int kHttpConnHandshakeNext = 1;

// Guards the slot below, which can be replaced from one thread while a connection reads it on
// another.
std::mutex g_httpConnSelftestMutex;
// Allocated once and never freed, so the slot stays usable while other static objects are
// destroyed at exit.
CHttpConnection::SelftestStarter& HttpConnSelftestSlot() {
  static auto* slot = new CHttpConnection::SelftestStarter();
  return *slot;
}

// A tunnel session's number: uniform over 10000001..99999999, from the secure source.
std::uint32_t HttpConnDrawSessionNumber() {
  // A plain modulo would favour the low numbers, so values at or above the largest multiple of
  // span that fits 32 bits are drawn again. For 10000001..99999999 span is 89999999, which fits 47
  // times: accept is 4229999953, and about 1.5 percent of the draws are repeated.
  constexpr std::uint32_t first = RemoteSession::kReconnectNumberFirst;
  constexpr std::uint32_t span = RemoteSession::kReconnectNumberLimit - first;
  constexpr std::uint64_t accept = (std::uint64_t{1} << 32) / span * span;
  for (;;) {
    std::uint8_t random[4];
    oxencrypt::FillRandomBytes(random, sizeof(random));
    const std::uint32_t value = oxplatform::GetUInt32LE(random);
    if (value < accept) return first + value % span;
  }
}

std::string HttpConnCrossDomainPolicy() {
  return std::string("<?xml version=\"1.0\"?><cross-domain-policy>"
                     "<site-control permitted-cross-domain-policies=\"all\"/>"
                     "<allow-http-request-headers-from domain=\"*\" headers=\"*\" />"
                     "<allow-access-from domain=\"*.") +
         CHttpConnection::kCrossDomainSiteDomain + "\" /></cross-domain-policy>\r\n";
}

// A status without its own case goes out as 501, so a new status needs a case here before a caller
// uses it.
const char* HttpConnStatusLine(int status) {
  switch (status) {
    case 200: return "200 OK\r\n";
    case 400: return "400 Bad Request\r\n";
    case 404: return "404 Not Found\r\n";
    default: return "501 Not Implemented\r\n";
  }
}

// Content_None and unknown values give an empty string, which leaves the header line out
// altogether.
const char* HttpConnContentTypeLine(int contentType) {
  switch (contentType) {
    case CHttpConnection::Content_OctetStream: return "Content-Type: application/octet-stream\r\n";
    case CHttpConnection::Content_Html: return "Content-Type: text/html\r\n";
    case CHttpConnection::Content_Xml: return "Content-Type: text/xml\r\n";
    case CHttpConnection::Content_Text: return "Content-Type: text/plain\r\n";
    default: return "";
  }
}

// The caller builds the format before the level is looked at here. That is why frequent messages
// sit behind a GetLogLevel() test of their own.
void HttpConnLog(const boost::wformat& format, int level) { oxhelper::LogFormatted(format, level); }

}  // namespace

CHttpConnection::CHttpConnection(const ConnectCallbacks& callbacks)
    : CTcpConnectionBase(PortClass_80, Http), m_callbacks(callbacks) {}

// Same connection as above, but bound to the caller's io_context and timer factory; the built-in
// self test is later created from these two as well.
CHttpConnection::CHttpConnection(boost::asio::io_context& service, const ConnectCallbacks& callbacks,
                                 const oxhelper::DeadlineTimerFactory& timers)
    : CTcpConnectionBase(service, PortClass_80, Http, timers), m_callbacks(callbacks) {}

CHttpConnection::~CHttpConnection() = default;

// The old starter is moved into a local declared outside the locked block, so it is destroyed
// after the mutex is released and its captured objects cannot run destructors under the lock.
// Passing an empty starter brings back the built-in self test.
void CHttpConnection::SetSelftestStarter(SelftestStarter starter) {
  SelftestStarter previous;
  {
    std::lock_guard lock(g_httpConnSelftestMutex);
    previous = std::exchange(HttpConnSelftestSlot(), std::move(starter));
  }
}

// Built on first use, which the language makes thread-safe, and never freed, so the returned
// reference is valid until the process ends. RobotsFile() and CrossDomainPolicy() work the same
// way.
const std::string& CHttpConnection::SessionNotFoundPage() {
  static const auto* page = new std::string("<html><body>SessionID not found</body></html>\r\n");
  return *page;
}

const std::string& CHttpConnection::RobotsFile() {
  static const auto* file = new std::string("User-agent: *\r\nDisallow: /\r\n\r\n");
  return *file;
}

const std::string& CHttpConnection::CrossDomainPolicy() {
  static const auto* policy = new std::string(HttpConnCrossDomainPolicy());
  return *policy;
}

// Null both when there is no parent carrier and when the parent is of another type. The carrier
// can change between requests, so methods fetch it anew and test it instead of keeping it.
std::shared_ptr<HttpCarrier> CHttpConnection::GetHttpCarrier() const {
  return std::dynamic_pointer_cast<HttpCarrier>(GetParentCarrier());
}

// ---- the request loop ----

void CHttpConnection::HandleReadInternal(const std::shared_ptr<ICmdBuffer>& readBuffer) {
  if (IsStopping()) {
    // Stopped: what the peer still sends is dropped until its end of stream.
    readBuffer->Consume(readBuffer->GetTotalSize());
    // Reading must go on although the bytes are thrown away; without a pending read the end of
    // stream would not be noticed.
    StartReadInternal();
    return;
  }
  RunRequestLoop();
}

// True means that a read was started and the loop has to return; false means that bytes are
// waiting and the loop goes on with them.
bool CHttpConnection::ReadMore() {
  // Bytes already here (a pipelined request, the rest of a body) are taken
  // at once: waiting for more would leave them unanswered.
  if (GetReadBuffer() && GetReadBuffer()->GetTotalSize() != 0) return false;
  StartReadInternal();
  return true;
}

// A GET that still waits for data keeps the connection open even if the client asked for a close,
// because its answer has yet to be sent.
std::uint32_t CHttpConnection::NextAfterAnswer() const {
  return m_closeAfter && !m_GETRequestWaitingForData.load() ? State_Stop : State_Next;
}

// Resets only what belongs to one request. m_ContentLength, m_GETRequestWaitingForData,
// m_handshakeCount and m_sessionOpened are left alone, because they describe an open answer, a
// handshake or a connection that outlasts the request.
void CHttpConnection::ClearRequest() {
  m_parserState = 0;
  m_request.Clear();
  m_methodKind = Method_None;
  m_pathKind = Path_None;
  m_sessionId = 0;
  m_packetId = 0;
  m_clientId = 0;
  m_httpFastRequested = false;
  m_hasData = false;
  m_data.clear();
  m_closeAfter = false;
  m_keepAlive = false;
}

// Passes no body and no content type, and has SendHttpResponse() stop the connection. Callers in
// the loop still set State_Stop, which ends the loop itself.
void CHttpConnection::AnswerAndClose(int status) { SendHttpResponse(nullptr, 0, Content_None, true, {}, status); }

// Runs states until one needs bytes that are not there yet, or until the connection ends. Each
// return after starting a read leaves m_requestState as the point of re-entry, so a state that
// waits must be able to run again from its beginning.
void CHttpConnection::RunRequestLoop() {
  const std::shared_ptr<CmdBufferImpl>& input = GetReadBuffer();
  for (;;) {
    // Tested before each state, because sending an answer or handing data to the carrier in the
    // previous one may have closed the connection.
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
        // m_parserState and m_request keep what was parsed so far, so a head split over several
        // reads continues here. They are cleared in State_Reset only, not between those reads. A
        // result other than Incomplete or Complete ends the connection without an answer.
        const HttpHeadResult result =
            ReadRequestHead(*input, m_parserState, m_request, L"CHttpConnection", GetRemoteAddress());
        if (result == HttpHeadResult::Incomplete) {
          StartReadInternal();
          return;
        }
        m_requestState = result == HttpHeadResult::Complete ? State_Interpret : State_Stop;
        break;
      }
      // The check for an open answer has to come before ReadHttpHeader(): for a POST that method
      // sets m_ContentLength to zero, which would wipe out the count of answer bytes still owed.
      case State_Interpret: {
        // A request behind an answer still open on this connection (a GET
        // waiting for data, a streaming answer whose body is owed) cannot be
        // answered in order: its answer would land inside the open one. The
        // connection ends; the open GET's data stays with the carrier for
        // another connection's GET.
        if (m_GETRequestWaitingForData.load() || m_ContentLength != 0) {
          HttpConnLog(boost::wformat(L"CHttpConnection[%1%]::HandleReadInternal(): a request behind an open answer, "
                                     L"closing the connection") %
                          GetConnectionID(),
                      100);
          m_requestState = State_Stop;
          break;
        }
        // HTTP/1.0 closes after the answer by default, 1.1 stays open. This default must be set
        // first, since a Connection header read in the next step may overrule it.
        m_closeAfter = m_request.versionMinor == 0;
        ReadHttpHeader();
        if (m_request.method == "GET") {
          m_methodKind = Method_Get;
        } else if (m_request.method == "POST") {
          m_methodKind = Method_Post;
          // A missing, unparsable or zero Content-length all arrive here as 0, so a POST without a
          // body is refused too.
          if (m_ContentLength == 0) {
            if (oxhelper::GetLogLevel() <= 200) {
              oxhelper::LogText(L"CHttpConnection::HandleReadInternal(): Content-length could not be parsed "
                                L"successful.",
                                200);
            }
            AnswerAndClose(400);
            m_requestState = State_Stop;
            break;
          }
        } else {
          if (oxhelper::GetLogLevel() <= 100) {
            oxhelper::LogText(L"CHttpConnection::HandleReadInternal(): Unknown Request-Methode: " +
                                  httptext::Widen(m_request.method),
                              100);
          }
          AnswerAndClose(501);
          m_requestState = State_Stop;
          break;
        }
        if (!ParseURI()) {
          AnswerAndClose(404);
          m_requestState = State_Stop;
          break;
        }
        switch (m_pathKind) {
          case Path_CrossDomain: m_requestState = State_CrossDomain; break;
          case Path_Selftest: m_requestState = State_Selftest; break;
          case Path_Favicon: m_requestState = State_Favicon; break;
          case Path_Robots: m_requestState = State_Robots; break;
          // "s=0" asks for a new session. ParseGetURI() insists on an "s" parameter, so for a
          // tunnel path the zero was sent by the client and is not just a default.
          default: m_requestState = m_sessionId != 0 ? State_OnSession : State_NewSession; break;
        }
        break;
      }
      case State_OnSession:
        // The method picks the direction, not the path: din.aspx and dout.aspx are treated alike
        // here.
        m_requestState = m_methodKind == Method_Post ? ProcessPostURI() : ProcessGetURI();
        break;
      case State_PostData:
        // State_PostData comes back only when everything buffered was used up and more of the body
        // is due, so ReadMore() then starts a read and the loop does not spin. Another state is
        // carried out at once.
        m_requestState = ProcessPostData();
        if (m_requestState == State_PostData && ReadMore()) return;
        break;
      case State_NewSession: {
        if (!NewHttpSession()) {
          AnswerAndClose(400);
          m_requestState = State_Stop;
          break;
        }
        // The client's ID can be set only now, because the session it belongs to was created by
        // the call above.
        if (m_clientId != 0) {
          if (std::shared_ptr<IRemoteSession> session = GetRemoteSession()) session->setClientID(m_clientId);
        }
        // The opening request has used up a GET packet number itself, so the carrier's count moves
        // on. NewHttpSession() sets the count to one below a high starting number to leave room
        // for this step.
        if (std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier()) carrier->AdvanceLastGETPacketId();
        m_requestState = NextAfterAnswer();
        break;
      }
      case State_SendWaiting:
        // The send is only posted to the strand, so the waiting flag set by ProcessGetURI()
        // normally still stands when NextAfterAnswer() looks at it, and the connection stays open
        // for the answer. The resend below runs at once and may have cleared the flag by then.
        SendWaitingGETData(true);
        m_requestState = NextAfterAnswer();
        break;
      case State_ResendWaiting:
        ResendWaitingGETData();
        m_requestState = NextAfterAnswer();
        break;
      case State_Next:
        // The old request is cleared when the loop next runs State_Reset, not here. While the
        // connection waits for bytes, method, version and close wish stay in place, and
        // BuildHttpResponse() needs them for a GET answered later.
        m_requestState = State_Reset;
        if (ReadMore()) return;
        break;
      case State_Stop:
        // The state remains State_Stop, so the loop cannot take up another request. Bytes that
        // still arrive are dropped in HandleReadInternal().
        Stop();
        ClearRequest();
        return;
      case State_Handshake:
        m_requestState = ProcessHttpFastHandshake();
        // No read may be started for a connection about to stop. In the other cases the handshake
        // either wants more probe bytes or is done, and both wait for input.
        if (m_requestState == State_Stop) break;
        if (ReadMore()) return;
        break;
      case State_CrossDomain: {
        const std::string& policy = CrossDomainPolicy();
        SendHttpResponse(reinterpret_cast<const std::uint8_t*>(policy.data()), policy.size(), Content_Xml, true, {},
                         200);
        m_requestState = State_Stop;
        break;
      }
      // Takes the whole body off the connection before the error page goes out. With 500 bytes
      // announced and 200 here, 300 remain and another read follows. At zero, BuildHttpResponse()
      // sees no open body and writes a head for the page.
      case State_DrainUnknownSession: {
        const std::size_t n = std::min<std::size_t>(input->GetTotalSize(), m_ContentLength);
        input->Consume(n);
        m_ContentLength -= static_cast<std::uint32_t>(n);
        if (m_ContentLength != 0) {
          StartReadInternal();
          return;
        }
        const std::string& page = SessionNotFoundPage();
        SendHttpResponse(reinterpret_cast<const std::uint8_t*>(page.data()), page.size(), Content_Html, true, {},
                         400);
        m_requestState = State_Stop;
        break;
      }
      case State_Selftest: {
        // The starter is copied under the lock and called outside it, so it may itself call
        // SetSelftestStarter() without a deadlock, and a slow start does not block other
        // connections.
        SelftestStarter starter;
        {
          std::lock_guard lock(g_httpConnSelftestMutex);
          starter = HttpConnSelftestSlot();
        }
        const auto self = std::static_pointer_cast<CHttpConnection>(shared_from_this());
        if (starter) {
          // The member keeps the running self test alive beyond this state.
          m_selftest = starter(self);
        } else {
          // The self test runs where the connection runs, on its timers.
          std::shared_ptr<CSelftest> selftest = CSelftest::Create(GetIOContext(), GetTimerFactory());
          selftest->StartSelftest(self);
          m_selftest = std::move(selftest);
        }
        m_requestState = State_Next;
        break;
      }
      case State_Favicon:
        // Answered like an unknown path, but recognised separately so that a browser's routine
        // request is logged at level 70 and not as a wrong file path at 100.
        AnswerAndClose(404);
        if (oxhelper::GetLogLevel() <= 70) {
          oxhelper::LogText(L"CHttpConnection::HandleReadInternal(): Favicon requested", 70);
        }
        m_requestState = State_Stop;
        break;
      case State_Robots: {
        const std::string& robots = RobotsFile();
        SendHttpResponse(reinterpret_cast<const std::uint8_t*>(robots.data()), robots.size(), Content_Text, true, {},
                         200);
        if (oxhelper::GetLogLevel() <= 70) {
          oxhelper::LogText(L"CHttpConnection::HandleReadInternal(): /robots.txt requested", 70);
        }
        m_requestState = State_Stop;
        break;
      }
      default:
        oxhelper::LogText(L"CHttpConnection::HandleReadInternal(): Unknown state. State=" +
                              std::to_wstring(m_requestState),
                          400);
        m_requestState = State_Stop;
        break;
    }
  }
}

// Goes through the headers in order, so the last usable one wins when a name is repeated.
// Connection values are compared as a whole: "keep-alive, Upgrade" matches neither word and leaves
// the default of the HTTP version in force.
void CHttpConnection::ReadHttpHeader() {
  const bool post = m_request.method == "POST";
  // A body is read only for a POST: a GET's answer length is the open answer's.
  if (post) m_ContentLength = 0;
  for (const auto& [name, value] : m_request.headers) {
    if (httptext::EqualsNoCase(name, "Content-length")) {
      if (!post) continue;
      // A value that does not parse changes nothing. If no other length was given, the count stays
      // 0 and the loop answers 400.
      if (const std::optional<std::uint32_t> length = httptext::ParseUInt32(value)) m_ContentLength = *length;
    } else if (httptext::EqualsNoCase(name, "Connection") || httptext::EqualsNoCase(name, "X-Connection")) {
      if (httptext::EqualsNoCase(value, "keep-alive")) {
        m_keepAlive = true;
        m_closeAfter = false;
      } else if (httptext::EqualsNoCase(value, "close")) {
        m_closeAfter = true;
        m_keepAlive = false;
      }
    } else if (post && httptext::EqualsNoCase(name, "Expect") && httptext::EqualsNoCase(value, "100-continue")) {
      if (oxhelper::GetLogLevel() <= 200) {
        HttpConnLog(boost::wformat(L"CHttpConnection::ReadHttpHeader(): Received Expect: 100-continue from %1%") %
                        oxhelper::StringToWString(GetRemoteAddress().to_string()),
                    200);
      }
    }
  }
}

// Compares only the ending, so a prefix such as "/abc/din.aspx" is accepted. False covers an
// unknown path as well as a bad query on a tunnel path. The query of the remaining paths is not
// looked at.
bool CHttpConnection::ParseURI() {
  const std::string& uri = m_request.uri;
  const std::size_t question = uri.find('?');
  const std::string path =
      question == std::string::npos ? uri.substr(0, kHttpConnPathWithoutQuery) : uri.substr(0, question);
  static constexpr std::pair<const char*, int> kPaths[] = {
      {"/din.aspx", Path_Din},       {"/dout.aspx", Path_Dout},       {"/crossdomain.xml", Path_CrossDomain},
      {"/selftest", Path_Selftest}, {"/favicon.ico", Path_Favicon}, {"/robots.txt", Path_Robots}};
  m_pathKind = Path_None;
  for (const auto& [ending, kind] : kPaths) {
    if (httptext::EndsWith(path, ending)) {
      m_pathKind = kind;
      break;
    }
  }
  if (m_pathKind == Path_None) {
    if (oxhelper::GetLogLevel() <= 100) {
      oxhelper::LogText(L"CHttpConnection::ParseURI: Wrong filepath: " + httptext::Widen(uri), 100);
    }
    return false;
  }
  if (m_pathKind != Path_Din && m_pathKind != Path_Dout) return true;
  // Without "?" the query is empty, which ParseGetURI() refuses because "s" and "p" are missing.
  return ParseGetURI(question == std::string::npos ? std::string() : uri.substr(question + 1));
}

// Splits the query at "&" and stores the values in the request members, for example
// "s=10000001&p=5" as session 10000001 and packet 5. Both are required and may appear once. The
// names client, rnd, retry and vm are accepted and ignored, while an unknown name is logged but
// does not fail the request.
bool CHttpConnection::ParseGetURI(const std::string& query) {
  const std::string& uri = m_request.uri;
  const auto fail = [](const std::wstring& text) {
    if (oxhelper::GetLogLevel() <= 300) oxhelper::LogText(text, 300);
    return false;
  };
  // Separate flags are needed because 0 is a valid value for "s" and could not tell a given
  // parameter from an absent one.
  bool haveSession = false;
  bool havePacket = false;
  std::size_t at = 0;
  // The bound includes query.size(), so the last piece is handled like the others. For "s=5&" the
  // second pass starts at 4, finds an empty piece and skips it, and the next start of 5 ends the
  // loop.
  while (at <= query.size()) {
    std::size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string_view piece(query.data() + at, end - at);
    at = end + 1;
    if (piece.empty()) continue;  // a run of "&" is one separator
    const auto rest = [&piece](std::size_t prefix) { return piece.substr(prefix); };
    if (piece.starts_with("s=")) {
      if (haveSession) return fail(L"CHttpconnection::ParseGetURI: More than one &s= parameter: " + httptext::Widen(uri));
      const std::optional<std::uint32_t> value = httptext::ParseUInt32(rest(2));
      if (!value) {
        return fail(L"CHttpConnection::ParseGetURI: SessionID " + httptext::Widen(rest(2)) + L" could not be parsed");
      }
      m_sessionId = *value;
      haveSession = true;
    } else if (piece.starts_with("client=") || piece.starts_with("rnd=") || piece.starts_with("retry=")) {
    } else if (piece.starts_with("m=fast")) {
      // Takes effect only if this request opens a new session; NewHttpSession() is the one reader
      // of the flag.
      m_httpFastRequested = true;
    } else if (piece.starts_with("id=")) {
      const std::optional<std::uint32_t> value = httptext::ParseUInt32(rest(3));
      if (!value) {
        return fail(L"CHttpConnection::ParseGetURI: WendrakeID " + httptext::Widen(rest(3)) + L" could not be parsed");
      }
      m_clientId = *value;
    } else if (piece.starts_with("p=")) {
      if (havePacket) return fail(L"CHttpConnection::ParseGetURI: More than one &p= parameter: " + httptext::Widen(uri));
      const std::optional<std::uint32_t> value = httptext::ParseUInt32(rest(2));
      if (!value) {
        return fail(L"CHttpConnection::ParseGetURI: PacketID " + httptext::Widen(rest(2)) + L" could not be parsed");
      }
      m_packetId = *value;
      havePacket = true;
    } else if (piece.starts_with("data=")) {
      // The path is taken from the URI again without its query, since the data itself could
      // contain text that looks like an ending.
      const std::size_t question = uri.find('?');
      const std::string_view path(uri.data(), question == std::string::npos ? uri.size() : question);
      if (!httptext::EndsWith(path, "dout.aspx")) {
        return fail(L"CHttpConnection::ParseGetURI: data on wrong URL: " + httptext::Widen(uri));
      }
      m_data = oxhelper::Base64DecodeToString(rest(5));
      // Kept apart from m_data because "data=" with nothing behind it still counts as an upload
      // and must take a packet number in ProcessGetURI().
      m_hasData = true;
    } else if (piece.starts_with("vm=")) {
    } else if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogText(L"CHttpConnection::ParseGetURI: Unknown Parameter in URL: " + httptext::Widen(uri), 300);
    }
  }
  if (!haveSession || !havePacket) {
    return fail(L"CHttpConnection::ParseGetURI: sessionID or packetID missing: " + httptext::Widen(uri));
  }
  return true;
}

// ---- answers ----

std::vector<std::uint8_t> CHttpConnection::BuildHttpResponse(const std::uint8_t* body, std::size_t length,
                                                             int contentType, bool closeAfter, int status,
                                                             const ExtraHeaders& extraHeaders) {
  std::vector<std::uint8_t> answer;
  // A head is written only when no answer is open. With bytes still owed, the new body simply
  // continues the one announced earlier, which is how a streaming answer grows over many sends. A
  // request body still counted here would be mistaken for such an answer, so ProcessPostData()
  // reaches zero before it sends.
  if (m_ContentLength == 0) {
    std::uint32_t announced = static_cast<std::uint32_t>(std::min<std::size_t>(length, kHttpConnNoLimit));
    if (m_methodKind == Method_Get) {
      if (const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier()) {
        // The carrier's state replaces the true length for a GET. The announced length is then
        // larger than the body at hand, and the difference stays in m_ContentLength for later
        // sends on this connection.
        const std::int32_t fast = carrier->GetHttpFastState();
        if (fast == HttpCarrier::kHttpFastActive) announced = kStreamingLength;
        if (fast == HttpCarrier::kHttpFastPending) announced = kHandshakeAnswerLength;
      }
    }
    std::string head = "HTTP";
    head += m_request.versionMinor == 1 ? "/1.1 " : "/1.0 ";
    head += HttpConnStatusLine(status);
    head += "Pragma: no-cache\r\nCache-control: no-cache, no-store\r\n";
    if (announced != 0) head += HttpConnContentTypeLine(contentType);
    for (const auto& [name, value] : extraHeaders) head += name + ": " + value + "\r\n";
    // A close wish from the caller or from the request is enough. Keep-alive is spelled out only
    // for HTTP/1.0, because it is the default in 1.1.
    if (closeAfter || m_closeAfter) {
      head += "Connection: close\r\n";
    } else if (m_request.versionMinor == 0 && m_keepAlive) {
      head += "Connection: Keep-alive\r\n";
    }
    head += "Content-length: " + std::to_string(announced) + "\r\n\r\n";
    answer.assign(head.begin(), head.end());
    // From here on the member counts the bytes of this answer not yet sent, no longer those of a
    // request.
    m_ContentLength = announced;
  }
  // Never more than the answer announced.
  const std::size_t taken = std::min<std::size_t>(length, m_ContentLength);
  if (taken != 0) answer.insert(answer.end(), body, body + taken);
  // With 10 bytes owed and 25 offered, 10 go out and the count becomes 0. The other 15 are not
  // kept here, so a caller must limit what it takes from the carrier beforehand.
  m_ContentLength -= static_cast<std::uint32_t>(taken);
  return answer;
}

// Returns the number of bytes put on the connection, head included. The completions travel with
// the send and report on the answer as a whole.
std::size_t CHttpConnection::SendHttpResponse(const std::uint8_t* body, std::size_t length, int contentType,
                                              bool closeAfter, std::vector<SendHandler> completions, int status,
                                              const ExtraHeaders& extraHeaders) {
  std::vector<std::uint8_t> answer = BuildHttpResponse(body, length, contentType, closeAfter, status, extraHeaders);
  const std::size_t size = answer.size();
  // The qualified call matters: this class's own SendDataAsio() puts bytes into the carrier's
  // queue for a GET, so an unqualified one would send the answer back into the tunnel instead of
  // to the socket.
  IConnection::SendDataAsio(std::make_shared<CmdBufferImpl>(answer.data(), answer.size()), completions);
  // Stopping comes after the answer was handed over for sending; the other way round the answer
  // would be given to a connection that is already stopping.
  if (closeAfter) StopInternal();
  return size;
}

// ---- carrier data ----

void CHttpConnection::SendDataAsio(const std::shared_ptr<ICmdBuffer>& buffer,
                                   const std::vector<SendHandler>& handlers) {
  // Session data is not written to the socket here, because HTTP allows bytes to the client only
  // inside an answer. It is queued in the carrier until a GET collects it. Without a carrier the
  // connection closes, and the handlers are completed with an error so that their owners do not
  // wait for ever.
  const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier();
  if (!carrier) {
    oxhelper::LogText(L"CHttpConnection::SendDataInternal(): m_RemoteSession is NULL", 400);
    CloseInternal(false);
    SendCompletion refused(nullptr, handlers);
    refused.Complete(MakeAsioLibError(AsioLib_ConnectionClosing));
    return;
  }
  // The ranges of the buffer are joined into one block. A null buffer gives an empty block, which
  // is queued all the same so that its handlers are not lost.
  std::vector<std::uint8_t> bytes;
  if (buffer) {
    bytes.reserve(buffer->GetTotalSize());
    for (const auto& range : buffer->GetDataBuffers()) {
      const auto* data = static_cast<const std::uint8_t*>(range.data());
      bytes.insert(bytes.end(), data, data + range.size());
    }
  }
  carrier->QueueGETSendData(bytes.data(), bytes.size(), handlers);
}

void CHttpConnection::SendDataAsio(const std::vector<std::shared_ptr<ICmdBuffer>>& buffers,
                                   const std::vector<SendHandler>& handlers) {
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    // The handlers go with the last buffer only, so they are passed on once and not before the
    // earlier buffers are queued.
    SendDataAsio(buffers[i], i + 1 == buffers.size() ? handlers : std::vector<SendHandler>());
  }
}

void CHttpConnection::OnStopping() {
  // A stopping connection answers no GET: the carrier wakes another one.
  m_GETRequestWaitingForData = false;
}

// The flag falls before the base class runs its part, so that nothing triggered there still counts
// this connection as one with a GET to answer.
void CHttpConnection::OnClosed() {
  m_GETRequestWaitingForData = false;
  CTcpConnectionBase::OnClosed();
}

// No carrier at all is accepted, since a connection is without one before its first session and
// while it moves to another.
bool CHttpConnection::CheckCarrierType(const std::shared_ptr<ICarrier>& carrier) {
  if (!carrier || carrier->GetType() == ICarrier::Type_Http) return true;
  HttpConnLog(boost::wformat(L"CHttpConnection[%1%]::CheckCarrierType(): Wrong type %2%") % GetConnectionID() %
                  carrier->GetType(),
              400);
  return false;
}

void CHttpConnection::HandToCarrier(const std::shared_ptr<HttpCarrier>& carrier, const std::uint8_t* bytes,
                                    std::size_t length) {
  // The socket reads again once the carrier parsed these (ReadConsumed).
  SetReadHeld(true);
  // The hold has to be in place before this call, because the carrier may finish parsing within
  // it; a hold set afterwards could miss its release.
  carrier->ReceiveData(std::make_shared<CmdBufferImpl>(bytes, length), shared_from_this());
}

// ---- sessions ----

bool CHttpConnection::CheckRemoteSession() {
  // Attaches the connection to the session the request names. Nothing changes if it is there
  // already, which is the usual case on a kept connection. A session with another transport counts
  // as not found.
  std::shared_ptr<IRemoteSession> current = GetRemoteSession();
  if (current && current->GetSessionID().first == m_sessionId) return true;
  std::shared_ptr<IRemoteSession> found = RemoteSessionManager::FindRemoteSession(m_sessionId);
  if (!found || found->GetTransportKind() != ICarrier::Type_Http) {
    if (oxhelper::GetLogLevel() <= 100) {
      oxhelper::LogText(L"CHttpConnection::CheckRemoteSession(): SessionID not found. SessionID=" +
                            std::to_wstring(m_sessionId),
                        100);
    }
    return false;
  }
  std::shared_ptr<IConnection> self = shared_from_this();
  // The connection leaves its old carrier before it joins the new one, so two sessions do not both
  // hold it and send on it.
  if (std::shared_ptr<ICarrier> carrier = GetParentCarrier()) carrier->RemoveConnection(self);
  if (current && current->GetSessionID().first != 0 && oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogText(L"CHttpConnection::CheckRemoteSession(): Same TCP-Connection is used for multiple sessions", 70);
  }
  const std::shared_ptr<HttpCarrier> carrier =
      std::dynamic_pointer_cast<HttpCarrier>(found->GetCarrier(static_cast<int>(oxhelper::CarrierType::Router)));
  // Also called with null: the connection is then detached from its old session before the request
  // is refused.
  setRemoteSessionInternal(carrier);
  if (!carrier) return false;
  carrier->AddConnection(self, static_cast<std::uint32_t>(found->GetReadBufferSize()));
  return true;
}

// Creates the session, finds its carrier, claims a number for it and answers with that number.
// Nothing is sent on failure; false leaves the refusal to the caller.
bool CHttpConnection::NewHttpSession() {
  // One session per connection: a connection that opened one and asks for
  // another (each would cost a session, a carrier and a reconnect number)
  // is answered 400 and closed.
  if (m_sessionOpened) {
    HttpConnLog(boost::wformat(L"CHttpConnection[%1%]::NewHttpSession(): the connection opened a session already, "
                               L"refused") %
                    GetConnectionID(),
                300);
    return false;
  }
  std::shared_ptr<IConnection> self = shared_from_this();
  if (std::shared_ptr<IRemoteSession> current = GetRemoteSession()) {
    if (current->GetSessionID().first != 0) {
      if (oxhelper::GetLogLevel() <= 70) {
        HttpConnLog(boost::wformat(L"CHttpConnection[%1%]::NewHttpSession(): New HttpSession on existing "
                                   L"Http-Connection. RemoteSessionID %2%") %
                        GetConnectionID() % current->GetID(),
                    70);
      }
      if (std::shared_ptr<ICarrier> carrier = GetParentCarrier()) carrier->RemoveConnection(self);
    }
  }
  setRemoteSessionInternal(nullptr);
  const std::shared_ptr<IRemoteSession> session =
      RemoteSessionFactory::CreateRemoteSession(self, IRemoteSession::Direction_Incoming, m_callbacks, std::nullopt);
  if (!session) {
    HttpConnLog(boost::wformat(L"CHttpConnection[%1%]::NewHttpSession(): no RemoteSession could be created") %
                    GetConnectionID(),
                400);
    return false;
  }
  const std::shared_ptr<HttpCarrier> carrier =
      std::dynamic_pointer_cast<HttpCarrier>(session->GetCarrierByRole(static_cast<int>(oxhelper::CarrierType::Router)));
  setRemoteSessionInternal(carrier);
  std::uint32_t number = 0;
  // A number already in use makes the claim fail, and another is drawn, up to kSessionNumberDraws
  // times. Zero can mean "none yet" because drawn numbers start far above it. A missing carrier
  // skips the loop and ends in the same failure branch.
  for (int draw = 0; carrier && draw < kSessionNumberDraws && number == 0; ++draw) {
    const std::uint32_t candidate = HttpConnDrawSessionNumber();
    if (RemoteSessionManager::ClaimReconnectNumber(session, candidate)) number = candidate;
  }
  if (number == 0) {
    HttpConnLog(boost::wformat(L"CHttpConnection[%1%]::NewHttpSession(): no SessionID for RemoteSession %2%") %
                    GetConnectionID() % session->GetID(),
                400);
    // Undoes the half-built session: the connection is detached first and the carrier ended
    // afterwards, so that ending it does not act on this connection.
    setRemoteSessionInternal(nullptr);
    if (carrier) {
      carrier->RemoveConnection(self);
      carrier->EndCarrier(true, nullptr);
    }
    return false;
  }
  // Set only once the number is claimed; from then on the check at the top refuses a second
  // session on this connection.
  m_sessionOpened = true;
  if (m_packetId >= HttpCarrier::kFirstPacketId + 2) {
    if (oxhelper::GetLogLevel() <= 70) {
      oxhelper::LogText(L"CHttpConnection::NewHttpSession(): New session with higher packetid. PacketID=" +
                            std::to_wstring(m_packetId),
                        70);
    }
    carrier->SetLastGETPacketId(m_packetId - 1);
  }
  // The explicit length keeps exactly two leading bytes. With an eight-digit number the body has
  // 10 bytes, or 14 when "fast" is inserted.
  std::string body("\x17\x24", 2);
  if (m_httpFastRequested) {
    body += "fast";
    // Must precede the send: BuildHttpResponse() reads this state and announces
    // kHandshakeAnswerLength instead of the body's size. The answer therefore stays open, and the
    // flag below lets the echoed probe bytes follow in it.
    carrier->SetHttpFastState(HttpCarrier::kHttpFastPending);
    m_GETRequestWaitingForData = true;
  }
  body += std::to_string(number);
  SendHttpResponse(reinterpret_cast<const std::uint8_t*>(body.data()), body.size(), Content_OctetStream, false, {},
                   200);
  return true;
}

// ---- tunnel requests ----

std::uint32_t CHttpConnection::ProcessGetURI() {
  // A GET either fetches data or, with "data=", carries an upload in its query. The two cases use
  // different packet counters of the carrier.
  if (!CheckRemoteSession()) {
    const std::string& page = SessionNotFoundPage();
    SendHttpResponse(reinterpret_cast<const std::uint8_t*>(page.data()), page.size(), Content_Html, true, {}, 400);
    return State_Stop;
  }
  const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier();
  if (!carrier) return State_Stop;
  const std::uint32_t P = m_packetId;
  if (m_hasData) {
    // The data goes to the carrier before the answer (see ProcessPostData).
    const HttpCarrier::PacketTaken taken = carrier->TakePOSTPacketId(P, static_cast<std::uint32_t>(m_data.size()));
    const std::uint32_t L = taken.last;
    if (taken.order == HttpCarrier::PacketOrder::kNewer) {
      if (P != L + 1 && oxhelper::GetLogLevel() <= 70) {
        HttpConnLog(boost::wformat(L"CHttpConnection::ProcessGetURI(): Skipped POST-Packets (GET instead POST). Last "
                                   L"received POST-packet: %1%. Current received GET-packet %2% ") %
                        L % P,
                    70);
      }
      m_discardCount = 0;
      if (!m_data.empty()) {
        HandToCarrier(carrier, reinterpret_cast<const std::uint8_t*>(m_data.data()), m_data.size());
      }
    } else if (oxhelper::GetLogLevel() <= 70) {
      HttpConnLog(boost::wformat(L"CHttpConnection::ProcessGetURI(): Packet-Id for GetInsteadPost does not match. "
                                 L"PacketID=%1% LastReceivedPOSTpacketID=%2% SessionID=%3%") %
                      P % L % m_sessionId,
                  70);
    }
    SendHttpResponse(nullptr, 0, Content_OctetStream, false, {}, 200);
    return m_closeAfter ? State_Stop : State_Next;
  }
  // Suppose the last GET was 5. Packet 6 collects new data, 5 gets the previous answer again, and
  // 3 gets only a keep-alive. Packet 8 is served like 6; the gap is merely logged.
  const HttpCarrier::PacketTaken taken = carrier->TakeGETPacketId(P);
  const std::uint32_t G = taken.last;
  if (taken.order == HttpCarrier::PacketOrder::kNewer) {
    if (P != G + 1 && oxhelper::GetLogLevel() <= 70) {
      HttpConnLog(boost::wformat(L"CHttpConnection::ProcessGetURI(): Skipped GET-Packets. Last received GET-packet "
                                 L"%1%. Current received GET-packet %2% ") %
                      G % P,
                  70);
    }
    // Has to be set before the next state runs, because SendWaitingGETDataInternal() does nothing
    // without it.
    m_GETRequestWaitingForData = true;
    return State_SendWaiting;
  }
  if (taken.order == HttpCarrier::PacketOrder::kSame) {
    if (oxhelper::GetLogLevel() <= 70) {
      oxhelper::LogText(L"CHttpConnection::ProcessGetURI(): ReRequested Last GET-Packet. PacketID " +
                            std::to_wstring(P),
                        70);
    }
    m_GETRequestWaitingForData = true;
    return State_ResendWaiting;
  }
  if (oxhelper::GetLogLevel() <= 70) {
    HttpConnLog(boost::wformat(L"CHttpConnection::ProcessGetURI(): Old packet-id requested. Packet-ID=%1%, last sent "
                               L"packet-id=%2%, SessionID=%3%, ConnectionID=%4% ") %
                    P % G % m_sessionId % GetConnectionID(),
                70);
  }
  // An outdated GET is satisfied with a bare keep-alive command, so queued data is not spent on a
  // request the client has moved past.
  const std::uint8_t beep[] = {0x17, 0x24, static_cast<std::uint8_t>(kHttpConnKeepAliveBeep), 0x00, 0x00};
  SendHttpResponse(beep, sizeof(beep), Content_OctetStream, false, {}, 200);
  return m_closeAfter ? State_Stop : State_Next;
}

// Only decides how many leading bytes of the body to skip. Say packet 5 came last, with 300 bytes
// received, and a new body has 1000: sent as 5 it skips 300 and delivers 700, as 6 it skips none,
// as 4 it skips all 1000.
std::uint32_t CHttpConnection::ProcessPostURI() {
  if (!CheckRemoteSession()) {
    // An HttpFast upload is not drained.
    return m_ContentLength == kStreamingLength ? State_Stop : State_DrainUnknownSession;
  }
  const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier();
  if (!carrier) return State_Stop;
  const std::uint32_t P = m_packetId;
  // The size passed is 0 because the body arrives in parts; ProcessPostData() adds each part as it
  // is taken. The upload by GET knows its size at once and passes it here.
  const HttpCarrier::PacketTaken taken = carrier->TakePOSTPacketId(P, 0);
  const std::uint32_t L = taken.last;
  if (taken.order == HttpCarrier::PacketOrder::kSame) {
    if (oxhelper::GetLogLevel() <= 70) {
      HttpConnLog(boost::wformat(L"CHttpConnection::ProcessPostURI(): Received old POST-packet again. Packet-ID=%1% "
                                 L"SessionID=%2% ConnectionID=%3% ") %
                      P % m_sessionId % GetConnectionID(),
                  70);
    }
    // Only this body's bytes: a shorter repeat must not eat the next request.
    m_discardCount = std::min(taken.receivedBytes, m_ContentLength);
  } else if (taken.order == HttpCarrier::PacketOrder::kNewer) {
    if (P > L + 1 && oxhelper::GetLogLevel() <= 70) {
      HttpConnLog(boost::wformat(L"CHttpConnection::ProcessPostURI(): Skipped POST-packets. Current packetNo=%1% "
                                 L"LastReceivedPacket=%2% SessionID=%3% ConnectionID=%4%") %
                      P % L % m_sessionId % GetConnectionID(),
                  70);
    }
    m_discardCount = 0;
  } else {
    if (oxhelper::GetLogLevel() <= 70) {
      HttpConnLog(boost::wformat(L"CHttpConnection::ProcessPostURI(): Drop POST-packet. Current packetNo=%1% "
                                 L"LastReceivedPacket=%2% SessionID=%3% ConnectionID=%4% ") %
                      P % L % m_sessionId % GetConnectionID(),
                  70);
    }
    m_discardCount = m_ContentLength;
  }
  return State_PostData;
}

// Works on whatever part of the body is buffered and may run many times for one POST. It first
// skips the discarded bytes, then delivers the rest, and answers once m_ContentLength is 0. A body
// that was skipped entirely is therefore answered with 200 as well.
std::uint32_t CHttpConnection::ProcessPostData() {
  const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier();
  if (!carrier) {
    if (oxhelper::GetLogLevel() <= 70) oxhelper::LogText(L"CHttpConnection::ProcessPostData(): m_ParentCarrier is NULL", 70);
    return State_Stop;
  }
  const std::int32_t fast = carrier->GetHttpFastState();
  // During the handshake, and after it timed out, the body holds probe bytes, which must not reach
  // the carrier as session data.
  if (fast == HttpCarrier::kHttpFastPending || fast == HttpCarrier::kHttpFastTimedOut) return State_Handshake;
  const std::shared_ptr<CmdBufferImpl>& input = GetReadBuffer();
  if (m_discardCount != 0 && input->GetTotalSize() != 0) {
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(input->GetTotalSize(), m_discardCount));
    input->Consume(n);
    m_discardCount -= n;
    m_ContentLength -= n;
    if (oxhelper::GetLogLevel() <= 70) {
      HttpConnLog(boost::wformat(L"CHttpConnection::ProcessPostData(): Throwing away %1% bytes of data from "
                                 L"POST-Request with packet-ID %2% and sessionID %3% connection-ID %4%.") %
                      n % m_packetId % m_sessionId % GetConnectionID(),
                  70);
    }
  }
  // Bytes still to be skipped come before any new ones, so nothing is delivered until this count
  // is 0.
  if (m_discardCount != 0) return State_PostData;
  const std::uint32_t f = static_cast<std::uint32_t>(std::min<std::size_t>(input->GetTotalSize(), m_ContentLength));
  // This running total is what a repeat of the same packet skips if the connection breaks in the
  // middle of the body.
  carrier->AddLastPOSTReceivedBytes(f);
  m_ContentLength -= f;
  // The bytes go to the carrier before the answer: the answer may be on the
  // wire at once, and the client's next dout, on another connection and
  // thread, must not reach the carrier before them.
  if (f != 0) {
    // Relies on the buffered bytes lying in one contiguous range. They are consumed only after the
    // hand-over, because the pointer looks into this buffer.
    HandToCarrier(carrier, static_cast<const std::uint8_t*>(input->GetDataBuffers()[0].data()), f);
    input->Consume(f);
  }
  if (m_ContentLength != 0) return State_PostData;
  SendHttpResponse(nullptr, 0, Content_OctetStream, false, {}, 200);
  return m_closeAfter ? State_Stop : State_Next;
}

// Collects three probe bytes, which may come in separate reads, and echoes each through the
// carrier to the open GET. A wrong byte is echoed as '0': "1x3" comes back as "103", and the state
// becomes kHttpFastFailed. Only "123" makes it kHttpFastActive.
std::uint32_t CHttpConnection::ProcessHttpFastHandshake() {
  const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier();
  if (!carrier) return State_Stop;
  const std::int32_t started = carrier->GetHttpFastState();
  const std::shared_ptr<CmdBufferImpl>& input = GetReadBuffer();
  static constexpr char kProbe[] = {'1', '2', '3'};
  while (m_handshakeCount < 3 && input->GetTotalSize() != 0) {
    const auto byte = static_cast<char>(*static_cast<const std::uint8_t*>(input->GetDataBuffers()[0].data()));
    input->Consume(1);
    // The test keeps the unsigned count from wrapping below zero.
    if (m_ContentLength != 0) --m_ContentLength;
    // After a time-out the bytes are only counted. The zeros queued by
    // HandleHttpFastHandshakeTimeOut() have already taken the place of the echoes.
    if (started == HttpCarrier::kHttpFastPending) {
      m_handshakeBytes[m_handshakeCount] = byte;
      const auto echo = static_cast<std::uint8_t>(byte == kProbe[m_handshakeCount] ? byte : '0');
      carrier->QueueGETSendData(&echo, 1, {});
    }
    ++m_handshakeCount;
  }
  if (m_handshakeCount < 3) return State_Handshake;
  SendHttpResponse(nullptr, 0, Content_OctetStream, false, {}, 200);
  const bool matched = m_handshakeBytes == std::array<char, 3>{{'1', '2', '3'}};
  carrier->SetHttpFastState(matched ? HttpCarrier::kHttpFastActive : HttpCarrier::kHttpFastFailed);
  // State_Reset and not State_Next, because the handshake state in the loop calls ReadMore()
  // itself.
  return State_Reset;
}

// Posts to the strand so that the answer state is not touched from a caller's thread, and holds a
// shared pointer so that the connection lives until the call has run. The loop passes true for a
// GET that has just arrived.
void CHttpConnection::SendWaitingGETData(bool direct) {
  auto self = std::static_pointer_cast<CHttpConnection>(shared_from_this());
  boost::asio::post(GetStrand(), [self, direct] { self->SendWaitingGETDataInternal(direct); });
}

void CHttpConnection::SendWaitingGETDataInternal(bool direct) {
  // Several wake-ups can be posted for one GET. The first that finds data may complete the answer
  // and clear the flag, and the rest end here.
  if (!m_GETRequestWaitingForData.load()) {
    if (oxhelper::GetLogLevel() <= 70) {
      oxhelper::LogText(L"CHttpConnection::SendWaitingGETDataInternal(): m_GETRequestWaitingForData is false", 70);
    }
    return;
  }
  const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier();
  if (!GetRemoteSession() || !carrier) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogText(L"CHttpConnection::SendWaitingGETDataInternal(): m_ParentRemoteSession or m_ParentCarrier is "
                        L"NULL",
                        300);
    }
    return;
  }
  if (IsClosing() || IsStopping()) return;  // the bytes stay with the carrier for another GET
  const std::int32_t fast = carrier->GetHttpFastState();
  // Never takes more than BuildHttpResponse() will send: the rest of an open answer, a full
  // streaming length for a new fast one, or the general cap. Bytes beyond that would leave the
  // carrier without reaching the client.
  const std::size_t limit = m_ContentLength != 0                     ? m_ContentLength
                            : fast == HttpCarrier::kHttpFastActive ? kStreamingLength
                                                                   : kHttpConnNoLimit;
  std::vector<std::uint8_t> bytes;
  std::vector<SendHandler> completions;
  const std::size_t taken = carrier->TakeGETSendData(bytes, limit, completions);
  // With nothing queued the GET stays open and the flag stays set. The next wake-up answers it, or
  // the time-out queues a keep-alive.
  if (taken == 0) return;
  ExtraHeaders extra;
  // Marks only a large block that was ready when the GET came in; a streaming answer does not get
  // the header.
  if (direct && taken >= kMeasureThreshold && fast != HttpCarrier::kHttpFastActive) extra.emplace_back("X-Measure", "1");
  SendHttpResponse(bytes.data(), bytes.size(), Content_OctetStream, false, std::move(completions), 200, extra);
  // Kept for ResendWaitingGETData(), in case the client asks for the same packet number again.
  carrier->SetLastGETData(bytes.data(), bytes.size());
  // A streaming or handshake answer still owes bytes here, so the flag stays and later data
  // continues the same answer.
  if (m_ContentLength == 0) m_GETRequestWaitingForData = false;
}

// Sends the stored bytes of the last answer without completions, since those went with the first
// send. If nothing is stored, the client gets an answer with an empty body.
void CHttpConnection::ResendWaitingGETData() {
  if (!m_GETRequestWaitingForData.load()) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogText(L"CHttpConnection::ResendWaitingGETData(): No GET-request waiting for data", 300);
    }
    return;
  }
  const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier();
  const std::vector<std::uint8_t> last = carrier ? carrier->GetLastGETData() : std::vector<std::uint8_t>();
  SendHttpResponse(last.data(), last.size(), Content_OctetStream, false, {}, 200);
  if (m_ContentLength == 0) m_GETRequestWaitingForData = false;
}

// ---- time-outs ----

void CHttpConnection::ResetTimeout() {
  // The handshake is looked at first because its limits are far shorter: 3 seconds for the first
  // probe byte, then 1 second after each further one. Otherwise a running write comes before all
  // other cases, as its progress has to be watched whatever the session is doing.
  const std::shared_ptr<IRemoteSession> session = GetRemoteSession();
  const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier();
  if (session && carrier && carrier->GetHttpFastState() == HttpCarrier::kHttpFastPending) {
    const int seconds = m_handshakeCount != 0 ? kHttpConnHandshakeNext : kHttpConnHandshakeFirst;
    ArmFirstTimer(boost::posix_time::seconds(seconds), [](CTcpConnectionBase& self, const boost::system::error_code& ec) {
      static_cast<CHttpConnection&>(self).HandleHttpFastHandshakeTimeOut(ec);
    });
    return;
  }
  int seconds = kHttpConnOther;
  const bool waiting = m_GETRequestWaitingForData.load();
  if (IsWriting()) {
    seconds = kHttpConnWriting;
  } else if (!session || !carrier) {
    seconds = kHttpConnNoSession;
  } else if (session->GetSessionType() == IRemoteSession::SessionType_RoutingSession) {
    if (waiting) {
      seconds = kHttpConnRoutingWaiting;
    } else if (m_methodKind == Method_Post) {
      seconds = carrier->GetHttpFastState() == HttpCarrier::kHttpFastActive ? kHttpConnFastPost : kHttpConnRoutingPost;
    } else {
      seconds = kHttpConnRoutingOther;
    }
  } else {
    seconds = waiting ? kHttpConnWaiting : kHttpConnOther;
  }
  // The number of seconds is captured only for the log messages of the handler.
  ArmFirstTimer(boost::posix_time::seconds(seconds),
                [seconds](CTcpConnectionBase& self, const boost::system::error_code& ec) {
                  static_cast<CHttpConnection&>(self).HandleTimeOut(ec, seconds);
                });
}

void CHttpConnection::HandleTimeOut(const boost::system::error_code& error, int seconds) {
  // An error means that the timer was cancelled or armed anew, not that the time ran out.
  if (error) return;
  if (!GetSocket().is_open()) {
    oxhelper::LogText(L"CHttpConnection::HandleTimeOut(): socket is already closed", 200);
    CloseInternal(false);
    return;
  }
  const std::shared_ptr<IRemoteSession> session = GetRemoteSession();
  const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier();
  if (!session || !carrier) {
    oxhelper::LogText(L"CHttpConnection::HandleTimeOut(): m_RemoteSession or m_ParentCarrier is NULL", 100);
    CloseInternal(false);
    return;
  }
  if (IsWriting()) {
    // A write that moved no byte since the last expiry: the client stopped
    // reading, and its connection, queue and carrier are let go.
    const std::uint64_t sent = GetBytesSent();
    // If 5000 bytes were sent at one expiry and still 5000 at the next, the connection closes; at
    // 9000 the mark moves and the timer starts again. A slow client is thus kept as long as
    // something moves. The mark is optional, so that "no mark yet" differs from 0 bytes sent.
    if (m_writeStallMark && *m_writeStallMark == sent) {
      HttpConnLog(boost::wformat(L"CHttpConnection[%1%]::HandleTimeOut(): the write made no progress for %2%s, "
                                 L"closing the connection") %
                      GetConnectionID() % seconds,
                  100);
      CloseInternal(false);
      return;
    }
    m_writeStallMark = sent;
    ResetTimeout();
    return;
  }
  // No write is running, so the old mark goes; otherwise a later write could be compared with a
  // count from an earlier one.
  m_writeStallMark.reset();
  if (carrier->WasEndSessionSent()) {
    HttpConnLog(boost::wformat(L"CHttpConnection[%1%]::HandleTimeOut(): TimeOut (%2%s) reached and EndSession was "
                               L"already sent. Close Connection.") %
                    GetConnectionID() % seconds,
                200);
    StopInternal();
    return;
  }
  // A waiting GET is no failure. The keep-alive goes through the carrier like other data for the
  // client, and the timer starts again.
  if (m_GETRequestWaitingForData.load()) {
    carrier->SendCmd(oxhelper::CCommand(kHttpConnKeepAliveBeep), SendHandler(), SendHandler());
    ResetTimeout();
    return;
  }
  if (oxhelper::GetLogLevel() <= 100) {
    if (m_methodKind == Method_Post) {
      HttpConnLog(boost::wformat(L"CHttpConnection::HandleTimeOut(): %1% POST-Request timed out from ClientID %2% "
                                 L"timed out with timeout %3%") %
                      (carrier->GetHttpFastState() == HttpCarrier::kHttpFastActive ? L"HttpFast " : L"") %
                      session->GetClientID() % seconds,
                  100);
    } else {
      HttpConnLog(boost::wformat(L"CHttpConnection::HandleTimeOut(): Request timed out from ClientID %1% with "
                                 L"timeout %2%") %
                      session->GetClientID() % seconds,
                  100);
    }
  }
  StopInternal();
}

void CHttpConnection::HandleHttpFastHandshakeTimeOut(const boost::system::error_code& error) {
  if (error) return;
  const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier();
  if (!carrier) return;
  // The handshake ended while the timer ran, so the ordinary time-outs take over.
  if (carrier->GetHttpFastState() != HttpCarrier::kHttpFastPending) {
    ResetTimeout();
    return;
  }
  // kZeros has three bytes, so a larger remainder could not be filled from it.
  if (m_ContentLength >= 4) {
    oxhelper::LogText(L"CHttpConnection::HandleHttpFastHandshakeTimeOut(): m_ContentLength too long", 400);
    return;
  }
  // What this connection still owes of the handshake answer.
  static constexpr std::uint8_t kZeros[] = {'0', '0', '0'};
  // If one of three echoes went out, 2 bytes are owed and "00" is queued, which completes the
  // announced length of the GET's answer.
  if (m_ContentLength != 0) carrier->QueueGETSendData(kZeros, m_ContentLength, {});
  carrier->SetHttpFastState(HttpCarrier::kHttpFastTimedOut);
  // Called after the state change; while the state was still pending it would arm the handshake
  // timer again.
  ResetTimeout();
}

}  // namespace oxasiolib
