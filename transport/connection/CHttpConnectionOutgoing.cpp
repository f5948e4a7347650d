/*
 * Client end of an HTTP tunnel: received bytes arrive in the answers to "din" GET requests and
 * outgoing bytes leave in the bodies of "dout" POST requests. A connect starts with a din whose
 * answer feeds the handshake; once that succeeds, received pieces go to the HttpCarrier and sends
 * pass through a queue whose entries complete as their bytes are uploaded. In plain mode a dout
 * carries what is queued when it starts, while in fast mode one dout of announced length is fed
 * from a shared stream body as data comes. Request callbacks post to the strand, which guards the
 * queue and the request state; the stream body has a mutex and the counters are atomic because
 * they are also touched outside it. StopStep and CloseStep together end everything once.
 */
#include "transport/connection/CHttpConnectionOutgoing.h"

#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/OwnWendrakeID.h"
#include "transport/buffers/CmdBufferImpl.h"
#include "transport/carrier/HttpCarrier.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/connection/HttpTunnelUrl.h"
#include "transport/connection/TunnelHttpClient.h"
#include "transport/session/IRemoteSession.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <utility>

namespace oxasiolib {
namespace {

oxhttp::HttpHeaders OctetStreamHeaders() {
  oxhttp::HttpHeaders headers;
  headers.add("Content-Type", "application/octet-stream");
  return headers;
}

// 204 counts as a finished request that brought no body. WriteCb, which sees body bytes, accepts
// 200 alone.
bool IsSuccessStatus(int status) { return status == 200 || status == 204; }

// Widens byte by byte without decoding, so arbitrary or broken input can be logged: the byte 0xE9
// becomes the character 0xE9.
std::wstring BytesText(const std::uint8_t* bytes, std::size_t length) {
  return std::wstring(bytes, bytes + length);
}

// A higher level is more important: with the log level at 100, a text of level 70 is dropped and
// one of level 200 is written.
void Log(int level, const boost::wformat& text) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(text, level);
}

}  // namespace

CHttpConnectionOutgoing::CHttpConnectionOutgoing(bool fast)
    : CHttpConnectionOutgoing(oxhelper::GetIOService(), fast, {}, {}, {}) {}

// Empty factories are replaced by the defaults here, which is what the short constructor relies
// on. The type given to the base class is chosen once, while m_fastMode can still be cleared later
// when the fast handshake does not succeed.
CHttpConnectionOutgoing::CHttpConnectionOutgoing(boost::asio::io_context& service, bool fast, ClientFactory clients,
                                                 ClientIdSource clientId, const oxhelper::DeadlineTimerFactory& timers)
    : CTcpConnectionBase(service, PortClass_80, fast ? HttpFast : Http, timers),
      m_clients(clients ? std::move(clients)
                        : ClientFactory([&service](const oxhttp::HttpClientParameters& parameters) {
                            // The service is captured by reference, so it must outlive this
                            // connection.
                            return std::make_shared<TunnelHttpClient>(service, parameters);
                          })),
      m_clientId(clientId ? std::move(clientId) : ClientIdSource([] { return oxhelper::GetOwnWendrakeID(); })),
      m_fastMode(fast) {}

CHttpConnectionOutgoing::~CHttpConnectionOutgoing() = default;

// Works only while a shared_ptr owns the connection, so it must not be used in the constructor or
// destructor.
std::shared_ptr<CHttpConnectionOutgoing> CHttpConnectionOutgoing::Self() {
  return std::static_pointer_cast<CHttpConnectionOutgoing>(shared_from_this());
}

// Yields null both without a carrier and with one of another kind, so callers test the result
// before using it.
std::shared_ptr<HttpCarrier> CHttpConnectionOutgoing::Carrier() const {
  return std::dynamic_pointer_cast<HttpCarrier>(GetParentCarrier());
}

// ---- public operations ----

void CHttpConnectionOutgoing::StartRead() {
  Dispatch([](IConnection& self) { static_cast<CHttpConnectionOutgoing&>(self).StartReadInternal(); });
}

void CHttpConnectionOutgoing::Stop() {
  Dispatch([](IConnection& self) { static_cast<CHttpConnectionOutgoing&>(self).StopStep(); });
}

// The argument has no effect here. CloseStep also runs StopStep, so open requests are cancelled on
// this path too.
void CHttpConnectionOutgoing::Close(bool) {
  if (IsClosing()) return;
  Dispatch([](IConnection& self) { static_cast<CHttpConnectionOutgoing&>(self).CloseStep(); });
}

void CHttpConnectionOutgoing::SendData(const std::shared_ptr<ICmdBuffer>& buffer,
                                       const std::vector<SendHandler>& handlers) {
  // Data offered before the connect succeeded is refused, not queued. The state is read on the
  // caller's thread and may change before the posted step runs, which is why SendRawDataInternal
  // tests again for a stop or close.
  if (m_connectState.load() == Connected) {
    auto self = Self();
    boost::asio::post(GetStrand(), [self, buffer, handlers]() { self->SendRawDataInternal(buffer, handlers); });
    return;
  }
  Log(200, boost::wformat(L"CHttpConnectionOutgoing::SendRawData(): Could not send data because connection is not "
                          L"connected. ConnectionID: %1%") %
               GetConnectionID());
  // Dropping the buffer alone would leave the carrier waiting for its completions.
  SendCompletion refused(nullptr, handlers);
  // The handlers are completed directly from this call, so a caller must be ready for them before
  // SendData returns.
  refused.Complete(MakeAsioLibError(AsioLib_ConnectionMissing));
}

void CHttpConnectionOutgoing::ResolveAndConnect(const std::optional<oxhelper::ProxyOptions>& proxy,
                                                std::uint32_t timeoutSeconds) {
  oxhttp::HttpClientParameters parameters;
  parameters.proxy = proxy;
  parameters.connectTimeout = boost::posix_time::seconds(timeoutSeconds);
  // One timer covers the whole connect, including a restart with proxy credentials, since
  // RestartConnectInternal does not arm it again. MarkConnected and CloseStep cancel it.
  ArmFirstTimer(boost::posix_time::seconds(timeoutSeconds),
                [](CTcpConnectionBase& self, const boost::system::error_code& ec) {
                  static_cast<CHttpConnectionOutgoing&>(self).HandleConnectTimeout(ec);
                });
  Dispatch([parameters](IConnection& self) {
    auto& me = static_cast<CHttpConnectionOutgoing&>(self);
    // A stop may have run before this step. StopStep has then already dropped m_base and does
    // nothing a second time, so a client made now would not be released by it.
    if (me.IsStopStepDone()) return;
    me.m_base = me.m_clients(parameters);
    me.RestartConnectInternal();
  });
}

std::size_t CHttpConnectionOutgoing::GetSendQueueCount() const { return m_queue.size(); }

// Counts the bytes not yet accounted as uploaded, so a partly sent entry adds just its rest. It is
// changed on the strand without a lock.
std::size_t CHttpConnectionOutgoing::GetSendQueueBytes() const { return m_queueBytes; }

// ---- requests ----

std::string CHttpConnectionOutgoing::CreateUrlString(int direction) {
  if (direction != HttpTunnelUrl::Din && direction != HttpTunnelUrl::Dout) {
    Log(400, boost::wformat(L"CHttpConnectionOutgoing::CreateUrlString(): Invalid RequestDir %1%") % direction);
    return {};
  }
  std::shared_ptr<HttpCarrier> carrier = Carrier();
  if (!carrier) return {};
  // Asks the carrier for another packet number on every call, so a request must build its URL
  // exactly once. The numbers belong to the carrier and not to this connection.
  const std::uint32_t packet =
      direction == HttpTunnelUrl::Din ? carrier->NextGETPacketId() : carrier->NextPOSTPacketId();
  const boost::asio::ip::address address = GetRemoteAddress();
  // The unspecified address "::" is a v6 address as well but names no peer, so it must not select
  // the IPv6 form of the URL.
  const bool ipv6 = address.is_v6() && !address.is_unspecified();
  return HttpTunnelUrl::Build(GetHostName(), ipv6, direction, m_sessionId.load(), m_fastMode.load(), m_clientId(),
                              packet);
}

// The callbacks own the connection and the connection owns the request, so a connection with open
// requests stays alive; StopStep breaks this ring by dropping both requests. The handshake flag
// picks which of the two finish handlers runs.
ITunnelHttpRequest::Callbacks CHttpConnectionOutgoing::MakeCallbacks(const RequestPtr& request, bool dout,
                                                                     bool handshake) {
  // The request holds its callbacks: they know it only weakly.
  std::weak_ptr<ITunnelHttpRequest> weak = request;
  auto self = Self();
  ITunnelHttpRequest::Callbacks callbacks;
  callbacks.data = [self, weak](std::size_t length, std::shared_ptr<std::uint8_t[]> bytes) {
    // Counted before posting, so that StartReadInternal already sees bytes that are still waiting
    // for their turn on the strand.
    if (!self->CountUnconsumed(length)) return;
    // Owns no object: its deleter runs once the last holder (the posted
    // handler, or the carrier's buffer until parsed) lets go.
    std::weak_ptr<CHttpConnectionOutgoing> owner = self;
    std::shared_ptr<void> piece(nullptr, [owner, length](void*) {
      // The piece knows the connection weakly: a buffer the carrier keeps for long must not hold
      // the connection alive.
      if (std::shared_ptr<CHttpConnectionOutgoing> connection = owner.lock()) connection->PieceConsumed(length);
    });
    boost::asio::post(self->GetStrand(), [self, weak, length, bytes = std::move(bytes), piece = std::move(piece)]() {
      // When the request was released in the meantime the bytes are dropped. The piece goes with
      // the handler, which takes the length off the count again.
      if (RequestPtr request = weak.lock()) self->WriteCb(request, length, bytes, piece);
    });
  };
  callbacks.header = [self, weak]() {
    boost::asio::post(self->GetStrand(), [self, weak]() {
      if (RequestPtr request = weak.lock()) self->HeaderCb(request);
    });
  };
  callbacks.finished = [self, weak, dout, handshake](std::uint64_t downloaded, std::uint64_t uploaded) {
    boost::asio::post(self->GetStrand(), [self, weak, dout, handshake, downloaded, uploaded]() {
      RequestPtr request = weak.lock();
      // A request dropped before its end was handled reports nothing any more, so late finishes
      // after StopStep do not reach the state below.
      if (!request) return;
      if (handshake) {
        self->TransferHandshakeFinishedCb(request, dout, downloaded, uploaded);
      } else {
        self->TransferFinishedCb(request, dout, downloaded, uploaded);
      }
    });
  };
  return callbacks;
}

// Callbacks arrive through the strand and can be late: the request may have been replaced by a
// newer one in the same slot. Comparing the pointers keeps such leftovers from changing the state
// of the current request.
bool CHttpConnectionOutgoing::IsOurs(const RequestPtr& request) const {
  return request && (request == m_readRequest || request == m_sendRequest);
}

void CHttpConnectionOutgoing::RestartConnectInternal() {
  if (!Carrier() || !GetRemoteSession()) {
    Log(100, boost::wformat(L"CHttpConnectionOutgoing::RestartConnectInternal(): remoteSession is NULL"));
    CloseStep();
    return;
  }
  // Until MarkConnected the answer bytes go to ConnectInternal instead of the carrier, and
  // SendData refuses.
  m_connectState = Connecting;
  // A connect started again (with proxy credentials) opens a new session.
  m_sessionId = 0;
  m_handshake.emplace(m_fastMode.load());
  m_fastSettled = false;
  m_dinHandshakeDone = false;
  m_doutHandshakeDone = false;
  // The connect's din counts as the pending read, so a StartRead during the connect is remembered
  // in m_readAgain and opens no second din.
  m_readPending = true;
  // Tells TransferFinishedCb that the end of this din is not by itself a reason to send another.
  m_connectDin = true;
  m_proxyText.clear();
  const std::string url = CreateUrlString(HttpTunnelUrl::Din);
  m_readRequest = m_base->CreateDerived(boost::posix_time::seconds(kConnectTransferSeconds));
  m_readRequest->Get(url, MakeCallbacks(m_readRequest, false, m_fastMode.load()), oxhttp::HttpHeaders());
}

// Keeps the first challenge seen, for FailureStep to pass on after a 407. It is kept until a
// connect, a later din or a plain dout clears it.
void CHttpConnectionOutgoing::HeaderCb(const RequestPtr& request) {
  if (!IsOurs(request) || !m_proxyText.empty()) return;
  const std::vector<std::string> values = request->GetResponseHeader("Proxy-Authenticate");
  if (!values.empty()) m_proxyText = values.front();
}

void CHttpConnectionOutgoing::WriteCb(const RequestPtr& request, std::size_t length,
                                      const std::shared_ptr<std::uint8_t[]>& bytes,
                                      const std::shared_ptr<void>& piece) {
  if (!IsOurs(request) || m_stopStepDone) return;
  std::shared_ptr<HttpCarrier> carrier = Carrier();
  if (!carrier || !GetRemoteSession()) {
    Log(100, boost::wformat(L"CHttpConnectionOutgoing::WriteCb(): m_ParentRemoteSession or m_ParentCarrier is NULL"));
    CloseStep();
    return;
  }
  const int status = request->GetResponseCode();
  // This body is the proxy's own page and no tunnel data. The end of the request handles the
  // status, through FailureStep.
  if (status == 407) return;
  if (status != 200) {
    Log(100, boost::wformat(L"CHttpConnectionOutgoing::WriteCb(): Response code %1% indicates error. RemoteIP %2%. "
                            L"Response-body(max 1KiB):\n%3%") %
                 status % oxhelper::StringToWString(GetHostName()) %
                 BytesText(bytes.get(), std::min(length, kMaxLoggedBody)));
    carrier->EndCarrier(true, nullptr);
    return;
  }
  if (request != m_readRequest) {
    // Only a din carries the server's bytes (and the handshake's echo); what a
    // dout's answer holds is no part of the stream.
    Log(200, boost::wformat(L"CHttpConnectionOutgoing[%1%]::WriteCb(): %2% Bytes in the answer to a dout dropped") %
                 GetConnectionID() % length);
    return;
  }
  // The state decides whose bytes these are: the handshake's while connecting, the carrier's once
  // connected.
  switch (m_connectState.load()) {
    case Connected:
      // The bytes count as unconsumed until the carrier let go of the buffer.
      carrier->ReceiveData(std::shared_ptr<CmdBufferImpl>(new CmdBufferImpl(bytes.get(), length),
                                                          [piece](CmdBufferImpl* buffer) { delete buffer; }),
                           shared_from_this());
      // Also after our own graceful end: the server's end of the channel
      // comes only in a din, and the channel's stop waits for it.
      if (!m_stopStepDone && !carrier->WasEndSessionReceived()) {
        // This din is normally still pending, so the call just sets m_readAgain and
        // TransferFinishedCb sends the next one. The stop flag is tested again because the
        // connection could have been stopped while the carrier handled the bytes.
        StartReadInternal();
      }
      return;
    case Connecting:
      ConnectInternal(bytes.get(), length);
      return;
    default:
      Log(400, boost::wformat(L"CHttpConnectionOutgoing::WriteCallbackFunc(): Invalid state %1%") %
                   m_connectState.load());
      carrier->EndCarrier(true, nullptr);
      return;
  }
}

void CHttpConnectionOutgoing::ConnectInternal(const std::uint8_t* bytes, std::size_t length) {
  if (!m_handshake) return;
  const bool fast = m_handshake->IsFast();
  const wchar_t* operation = fast ? L"ConnectHttpFastInternal" : L"ConnectHttpInternal";
  const std::wstring host = oxhelper::StringToWString(GetHostName());
  // One piece of the answer can yield several steps, which are carried out in the order given. A
  // step that ends the carrier leaves the loop, so nothing after it is acted on.
  for (const HttpTunnelHandshake::Step step : m_handshake->Feed(bytes, length)) {
    switch (step) {
      case HttpTunnelHandshake::Step::WrongData: {
        const std::string& text = m_handshake->GetAnswerText();
        Log(70, boost::wformat(L"CHttpConnectionOutgoing::%1%(): Received wrong data (End Connection):\n%2%") %
                    operation % BytesText(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        if (std::shared_ptr<HttpCarrier> carrier = Carrier()) carrier->EndCarrier(true, nullptr);
        return;
      }
      case HttpTunnelHandshake::Step::BadSessionId:
        Log(300, boost::wformat(L"CHttpConnectionOutgoing::ExtractSessionID(): bad lexical cast. End Connection"));
        if (std::shared_ptr<HttpCarrier> carrier = Carrier()) carrier->EndCarrier(true, nullptr);
        return;
      case HttpTunnelHandshake::Step::Connected:
        // Set before connecting is reported, since the URLs of the requests that follow name this
        // session.
        m_sessionId = m_handshake->GetSessionId();
        Log(70, boost::wformat(L"CHttpConnectionOutgoing::ConnectHttpInternal(): Connect to %1%:%2% was successful") %
                    host % GetConnectPort());
        MarkConnected();
        break;
      case HttpTunnelHandshake::Step::SendProbe:
        // Must come before PostProbe, whose URL carries the session number.
        m_sessionId = m_handshake->GetSessionId();
        PostProbe("123");
        break;
      case HttpTunnelHandshake::Step::SendAbortProbe:
        m_sessionId = m_handshake->GetSessionId();
        // The abort still names fast mode; every URL after it does not.
        PostProbe("000");
        m_fastMode = false;
        break;
      case HttpTunnelHandshake::Step::FastEstablished:
        Log(100, boost::wformat(L"CHttpConnectionOutgoing::ConnectHttpFastInternal(): Connect HttpFast to %1%:%2% was "
                                L"successful") %
                     host % GetConnectPort());
        m_fastEstablished = true;
        m_fastSettled = true;
        break;
      case HttpTunnelHandshake::Step::FastFailed:
        Log(100, boost::wformat(L"CHttpConnectionOutgoing::ConnectHttpFastInternal(): Connect HttpFast to %1%:%2% has "
                                L"failed") %
                     host % GetConnectPort());
        // A failed fast handshake does not fail the connect. The session goes on in plain mode,
        // and clearing the flag here makes later URLs and douts plain.
        m_fastMode = false;
        m_fastEstablished = false;
        m_fastSettled = true;
        break;
    }
  }
  // The fast handshake completes once its verdict and both of its requests are in.
  if (fast && m_connectState.load() == Connecting && m_fastSettled && m_dinHandshakeDone && m_doutHandshakeDone) {
    // TransferHandshakeFinishedCb holds the same test, because verdict and request ends can come
    // in different orders. The test for Connecting keeps the second place from reporting the
    // connect again.
    MarkConnected();
  }
}

// Sends exactly three bytes, so the argument must hold at least that many.
void CHttpConnectionOutgoing::PostProbe(const char* probe) {
  // Lowered for every probe: when a second one follows, the end of the first must not count as the
  // end of the second.
  m_doutHandshakeDone = false;
  // Keeps SendRawDataInternal from starting a dout of its own next to the probe.
  m_sending = true;
  const std::string url = CreateUrlString(HttpTunnelUrl::Dout);
  m_sendRequest = m_base->CreateDerived(std::nullopt);
  m_sendRequest->Post(url, MakeCallbacks(m_sendRequest, true, true), std::vector<std::uint8_t>(probe, probe + 3),
                      OctetStreamHeaders());
}

void CHttpConnectionOutgoing::MarkConnected() {
  // The state changes before success is reported, so that whoever reacts to the report can send at
  // once; SendData would refuse in any earlier state.
  m_connectState = Connected;
  CancelFirstTimer();
  ConnectSucceeded();
}

void CHttpConnectionOutgoing::TransferHandshakeFinishedCb(const RequestPtr& request, bool dout,
                                                          std::uint64_t downloaded, std::uint64_t uploaded) {
  if (!IsOurs(request)) return;
  const int result = request->GetTransferResult();
  const int status = request->GetResponseCode();
  Log(70, boost::wformat(L"CHttpConnectionOutgoing::TransferHandshakeFinishedCb(): HttpFastHandshake finished. "
                         L"TranserResult %1% uploadSize %2% downloadSize %3% httpResponseCode %4% UseHttpFast %5% "
                         L"isPost %6%") %
              result % uploaded % downloaded % status % m_fastMode.load() % dout);
  // The slot is freed before the early returns below, so a stopped or failed handshake leaves no
  // direction marked as busy.
  if (dout) {
    m_sending = false;
  } else {
    m_readPending = false;
  }
  if (m_stopStepDone) return;
  if (result != ITunnelHttpRequest::kFinished || !IsSuccessStatus(status)) {
    // A failed request is no finished part of the handshake: a probe answered
    // 407 waits for the credentials, and the din's end must not connect.
    FailureStep(status);
    return;
  }
  if (dout) {
    m_doutHandshakeDone = true;
  } else {
    m_dinHandshakeDone = true;
  }
  // Example: the fast verdict arrives while the din still runs, then the din ends, then the probe
  // is answered. The first two events find a condition missing here or in ConnectInternal, and the
  // third connects.
  if (m_connectState.load() == Connecting && m_fastSettled && m_dinHandshakeDone && m_doutHandshakeDone) {
    MarkConnected();
  }
  if (m_connectState.load() == Connected) {
    // One din stays outstanding from the end of the handshake on, whichever of its requests ended last.
    if (!m_readPending) StartReadInternal();
    // Data queued while the probe counted as the running send started no dout of its own, so it is
    // sent from here.
    if (!m_queue.empty() && !m_sending) {
      // The mode is read now because the handshake may have switched it to plain.
      if (m_fastMode.load()) {
        StartStreamingDout();
      } else {
        StartPlainDout();
      }
    }
  }
}

void CHttpConnectionOutgoing::TransferFinishedCb(const RequestPtr& request, bool dout, std::uint64_t,
                                                 std::uint64_t uploaded) {
  if (!IsOurs(request)) return;
  if (dout) {
    m_sending = false;
  } else {
    m_readPending = false;
  }
  if (m_stopStepDone) {
    if (m_connectState.load() == Connecting) CallConnectHandler(ConnectResult::Failed);
    return;
  }
  const int result = request->GetTransferResult();
  const int status = request->GetResponseCode();
  const bool ok = result == ITunnelHttpRequest::kFinished && IsSuccessStatus(status);
  if (dout) {
    if (!ok) {
      const boost::system::error_code error(result, boost::system::generic_category());
      Log(100, boost::wformat(L"CHttpConnectionOutgoing[%1%]::TransferFinishedCb() Send failed with Error: %2% "
                              L"HttpResonseCode: %3%") %
                   GetConnectionID() % result % status);
      ClearSendQueueWithError(error);
      FailureStep(status);
      return;
    }
    if (!m_fastMode.load()) {
      // Credits the bytes really uploaded, which can be fewer than the body held when the server
      // answers early. Entries not fully covered stay queued, and the next dout carries their rest
      // together with what was added meanwhile.
      AccountUploaded(static_cast<std::size_t>(uploaded));
      if (!m_queue.empty()) StartPlainDout();
    } else if (!m_queue.empty()) {
      StartStreamingDout();
    }
    return;
  }
  if (!ok) {
    FailureStep(status);
    return;
  }
  std::shared_ptr<HttpCarrier> carrier = Carrier();
  // Once reading, one din stays outstanding: without it the server could not
  // send again, so one answered without data is followed as well.
  const bool follow = m_readAgain || !m_connectDin;
  // The connect's din is followed only if a read was asked for while it ran, which m_readAgain
  // records. Later dins are followed either way, until the session's end was received.
  if (follow && carrier && !carrier->WasEndSessionReceived()) {
    StartReadInternal();
  }
}

// After the connect a failed request closes the connection. During it, a 407 leaves the state at
// Connecting while the credentials are asked for, with the connect timer still running; other
// failures are reported to the connect handler.
void CHttpConnectionOutgoing::FailureStep(int status) {
  if (m_connectState.load() != Connecting) {
    CloseStep();
    return;
  }
  ProxyAuthenticationHandler ask = GetProxyAuthenticationHandler();
  if (status == 407 && ask) {
    // The question may stay open for long or be answered from another thread. The weak pointer
    // lets the connection go meanwhile, and the copied strand lets the answer be posted without
    // touching the connection.
    std::weak_ptr<CHttpConnectionOutgoing> weak = Self();
    Strand strand = GetStrand();
    ask(oxhelper::StringToWString(m_proxyText), [weak, strand](bool ok, const oxhelper::ProxyOptions& proxy) {
      boost::asio::post(strand, [weak, ok, proxy]() {
        if (std::shared_ptr<CHttpConnectionOutgoing> self = weak.lock()) self->OnProxyReply(ok, proxy);
      });
    });
    return;
  }
  CallConnectHandler(ConnectResult::Failed);
}

void CHttpConnectionOutgoing::OnProxyReply(bool ok, const oxhelper::ProxyOptions& proxy) {
  // The answer can come after a stop or once the connect is over, and is then ignored. As StopStep
  // is what drops m_base, passing this test also means that the client used below still exists.
  if (m_stopStepDone || m_connectState.load() != Connecting) return;
  if (!ok) {
    CallConnectHandler(ConnectResult::Failed);
    return;
  }
  m_connectState = NotConnected;
  // Must precede the restart, which derives its new request from this client.
  m_base->SetProxyOptions(proxy);
  RestartConnectInternal();
}

// Starts a din if none is pending, the connection is up and the carrier has let go of all earlier
// bytes. Otherwise the wish is remembered in m_readAgain or m_dinHeld, so at most one din is open
// at a time.
void CHttpConnectionOutgoing::StartReadInternal() {
  if (m_stopStepDone) return;
  if (!Carrier() || !GetRemoteSession()) {
    Log(100, boost::wformat(L"CHttpConnectionOutgoing::StartReadInternal(): remoteSession is NULL"));
    CloseStep();
    return;
  }
  // Tested before the connect state, so that a read wanted during the connect is noted and not
  // lost.
  if (m_readPending) {
    m_readAgain = true;
    return;
  }
  if (m_connectState.load() != Connected) return;
  // No wake-up is lost between this test and the flag: PieceConsumed lowers the count first and
  // then posts to the strand, so its handler runs after this function and finds m_dinHeld set.
  if (m_unconsumedBytes.load() != 0) {
    // The server is asked for more once the carrier took what came last.
    m_dinHeld = true;
    return;
  }
  m_readPending = true;
  // The new din fulfils the noted wish; left set, the flag would ask for one more than was wanted.
  m_readAgain = false;
  m_connectDin = false;
  m_proxyText.clear();
  const std::string url = CreateUrlString(HttpTunnelUrl::Din);
  m_readRequest = m_base->CreateDerived(m_fastMode.load() ? boost::posix_time::seconds(0)
                                                          : boost::posix_time::seconds(kPlainDinTransferSeconds));
  m_readRequest->Get(url, MakeCallbacks(m_readRequest, false, false), oxhttp::HttpHeaders());
}

void CHttpConnectionOutgoing::HandleReadInternal(const std::shared_ptr<ICmdBuffer>&) {
  Log(400, boost::wformat(L"CHttpConnectionOutgoing::HandleReadInternal(): NOT IMPLEMENTED"));
}

void CHttpConnectionOutgoing::ResetTimeout() {
  Log(400, boost::wformat(L"CHttpConnectionOutgoing::ResetTimeout(): NOT IMPLEMENTED"));
}

bool CHttpConnectionOutgoing::CheckCarrierType(const std::shared_ptr<ICarrier>& carrier) {
  // A null carrier passes too. Any other kind is refused, because Carrier() would yield null for
  // it and each request would fail.
  if (!carrier || carrier->GetType() == ICarrier::Type_Http) return true;
  Log(400, boost::wformat(L"CHttpConnection[%1%]::CheckCarrierType(): Wrong type %2%") % GetConnectionID() %
               carrier->GetType());
  return false;
}

// ---- sending ----

void CHttpConnectionOutgoing::SendRawDataInternal(const std::shared_ptr<ICmdBuffer>& buffer,
                                                  const std::vector<SendHandler>& handlers) {
  if (m_stopStepDone || IsClosing()) {
    Log(70, boost::wformat(L"CHttpConnectionOutgoing[%1%]::SendRawDataInternal(): Connection is already about to be "
                           L"closed.") %
                GetConnectionID());
    SendCompletion refused(nullptr, handlers);
    // Tells the two refusals apart: closing takes precedence over a stop that was merely carried
    // out.
    refused.Complete(MakeAsioLibError(IsClosing() ? AsioLib_ConnectionClosing : AsioLib_ConnectionStopping));
    return;
  }
  // Queued before a dout is started, because StartPlainDout builds its body from the queue and
  // does nothing when that is empty.
  PushSendBuffer(SendCompletion(buffer, handlers));
  if (m_fastMode.load()) {
    {
      // In fast mode the bytes are kept twice: the queue entry tracks the completion, while the
      // stream body feeds ReadDataCb. The lock is needed because that reader runs outside the
      // strand's order.
      std::lock_guard lock(m_bodyMutex);
      for (const boost::asio::const_buffer& range : buffer->GetDataBuffers()) {
        const auto* data = static_cast<const std::uint8_t*>(range.data());
        m_streamBody.insert(m_streamBody.end(), data, data + range.size());
      }
    }
    if (m_sending) {
      // The running dout may have paused on an empty body. It is woken after the bytes were
      // appended, since waking it earlier would let it find nothing and pause again.
      m_base->ResumePaused();
    } else {
      StartStreamingDout();
    }
    return;
  }
  // With a dout under way the data just waits, and TransferFinishedCb sends all that has gathered
  // in one body.
  if (!m_sending) StartPlainDout();
}

void CHttpConnectionOutgoing::PushSendBuffer(SendCompletion entry) {
  QueuedSend queued;
  // An entry without a buffer counts as zero bytes, so it completes once it reaches the front
  // during accounting.
  queued.remaining = entry.buffer ? entry.buffer->GetTotalSize() : 0;
  m_queueBytes += queued.remaining;
  queued.completion = std::move(entry);
  m_queue.push_back(std::move(queued));
}

bool CHttpConnectionOutgoing::IsSendQueueEmpty() const { return m_queue.empty(); }

void CHttpConnectionOutgoing::ClearSendQueueWithError(const boost::system::error_code& error) {
  // The queue is emptied before any completion runs, so a handler that looks at it or sends again
  // meets a consistent, empty queue and is not failed along with the old entries.
  std::deque<QueuedSend> failed = std::exchange(m_queue, {});
  m_queueBytes = 0;
  {
    std::lock_guard lock(m_bodyMutex);
    // Bytes reported as failed must not go out with a later streaming dout.
    m_streamBody.clear();
  }
  for (QueuedSend& entry : failed) entry.completion.Complete(error);
}

// Copies the queue into one body but removes nothing: entries leave when AccountUploaded credits
// them. Data queued after this point is not in the body and waits for the next dout.
void CHttpConnectionOutgoing::StartPlainDout() {
  if (m_queue.empty()) return;
  m_sending = true;
  std::vector<std::uint8_t> body;
  // m_queueBytes is the sum of what remains of the entries, thus the size this body will have.
  body.reserve(m_queueBytes);
  for (const QueuedSend& entry : m_queue) {
    if (!entry.completion.buffer) continue;
    // A dout the server answered before taking its whole body carried the
    // front of this entry already: only the rest goes again.
    std::size_t skip = entry.completion.buffer->GetTotalSize() - entry.remaining;
    for (const boost::asio::const_buffer& range : entry.completion.buffer->GetDataBuffers()) {
      const auto* data = static_cast<const std::uint8_t*>(range.data());
      // Example: an entry of 100 bytes in ranges of 60 and 40 with 30 remaining starts with a skip
      // of 70. The first range is passed over whole, 10 are left to skip, and the last 30 bytes of
      // the second are copied.
      const std::size_t skipped = std::min(skip, range.size());
      skip -= skipped;
      body.insert(body.end(), data + skipped, data + range.size());
    }
  }
  m_proxyText.clear();
  const std::string url = CreateUrlString(HttpTunnelUrl::Dout);
  m_sendRequest = m_base->CreateDerived(boost::posix_time::seconds(kPlainDoutTransferSeconds));
  m_sendRequest->Post(url, MakeCallbacks(m_sendRequest, true, false), std::move(body), OctetStreamHeaders());
}

void CHttpConnectionOutgoing::StartStreamingDout() {
  m_sending = true;
  // Set before the request exists, since ReadDataCb may ask for body bytes as soon as it does.
  m_budget = kStreamingLength;
  const std::string url = CreateUrlString(HttpTunnelUrl::Dout);
  m_sendRequest = m_base->CreateDerived(boost::posix_time::seconds(0));
  auto self = Self();
  m_sendRequest->PostStreaming(
      url, MakeCallbacks(m_sendRequest, true, false), kStreamingLength,
      [self](boost::asio::mutable_buffer buffer) { return self->ReadDataCb(buffer); },
      [self]() { return self->RewindDataCb(); }, OctetStreamHeaders());
}

// Gives the request the next bytes of the stream body, limited by its buffer and by what is left
// of the announced length. With a buffer of 4096, 1500 bytes waiting and a budget of 1000 it hands
// out 1000; the next call finds the budget at zero and ends the body, and the other 500 wait for
// the following dout.
oxhttp::RequestReadResponse CHttpConnectionOutgoing::ReadDataCb(boost::asio::mutable_buffer buffer) {
  std::size_t taken = 0;
  std::uint64_t budget = 0;
  {
    std::lock_guard lock(m_bodyMutex);
    budget = m_budget.load();
    taken = static_cast<std::size_t>(std::min<std::uint64_t>({buffer.size(), budget, m_streamBody.size()}));
    std::copy_n(m_streamBody.begin(), taken, static_cast<std::uint8_t*>(buffer.data()));
    m_streamBody.erase(m_streamBody.begin(), m_streamBody.begin() + static_cast<std::ptrdiff_t>(taken));
    budget -= taken;
    m_budget = budget;
  }
  if (taken != 0) {
    auto self = Self();
    // The queue belongs to the strand, so the accounting is posted there instead of being done on
    // the reader's thread.
    boost::asio::post(GetStrand(), [self, taken]() { self->AccountUploaded(taken); });
    return taken;
  }
  // Nothing is waiting but the announced length is not used up: the request stays open until
  // SendRawDataInternal resumes it.
  if (budget != 0) return oxhttp::RequestReadResponse::Pause{};
  return oxhttp::RequestReadResponse::EndOfBody{};
}

bool CHttpConnectionOutgoing::RewindDataCb() {
  Log(200, boost::wformat(L"CHttpConnectionOutgoing::RewindDataCb() Rewind of data requested but cannot be "
                          L"fulfilled"));
  // Bytes handed out are erased from the stream body at once, so a started body cannot be sent a
  // second time.
  return false;
}

// Spreads uploaded bytes over the queue from the front. With entries of 100, 50 and 200 bytes, 160
// uploaded ones complete the first two and leave 190 of the third; an entry covered exactly
// completes as well.
void CHttpConnectionOutgoing::AccountUploaded(std::size_t bytes) {
  while (!m_queue.empty()) {
    QueuedSend& front = m_queue.front();
    if (front.remaining > bytes) {
      front.remaining -= bytes;
      m_queueBytes -= bytes;
      return;
    }
    bytes -= front.remaining;
    m_queueBytes -= front.remaining;
    // Taken out and popped before it is completed, because the handler may send again or look at
    // the queue. The reference to the front is invalid after the pop.
    QueuedSend done = std::move(front);
    m_queue.pop_front();
    // The full size is added once, when the entry is done; partial progress does not show in this
    // total.
    AddBytesSent(done.completion.buffer ? done.completion.buffer->GetTotalSize() : 0);
    done.completion.Complete({});
  }
}

// Keeps a carrier that takes bytes slowly from piling up memory without bound. Returns false when
// the piece must be dropped, which also ends the connection, as a stream with a gap cannot go on.
bool CHttpConnectionOutgoing::CountUnconsumed(std::size_t length) {
  // After a dropped piece nothing more may reach the carrier's stream.
  if (m_unconsumedLimitReached.load()) return false;
  // fetch_add gives the earlier value, so the total includes this piece. If the limit were 100,
  // with 80 waiting, a piece of 30 would make 110, be refused and bring the count back to 80.
  const std::size_t total = m_unconsumedBytes.fetch_add(length) + length;
  if (total <= kMaxUnconsumedBytes) return true;
  m_unconsumedBytes.fetch_sub(length);
  // The exchange lets just one caller post the end, even if several pieces cross the limit
  // together.
  if (m_unconsumedLimitReached.exchange(true)) return false;
  auto self = Self();
  boost::asio::post(GetStrand(), [self, total]() {
    Log(100, boost::wformat(L"CHttpConnectionOutgoing[%1%]::WriteCb(): %2% Bytes of din answers wait for the "
                            L"carrier, limit reached. End Connection") %
                 self->GetConnectionID() % total);
    if (std::shared_ptr<HttpCarrier> carrier = self->Carrier()) {
      carrier->EndCarrier(true, nullptr);
    } else {
      self->CloseStep();
    }
  });
  return false;
}

void CHttpConnectionOutgoing::PieceConsumed(std::size_t length) {
  // fetch_sub gives the earlier value, so equality means the count has just reached zero. Earlier
  // pieces return here, and the last one alone posts the restart.
  if (m_unconsumedBytes.fetch_sub(length) != length) return;
  auto self = Self();
  boost::asio::post(GetStrand(), [self]() {
    // Tested again on the strand, as new bytes may have arrived since. The hold then stays in
    // place, and the piece that next empties the count comes back here.
    if (!self->m_dinHeld || self->m_unconsumedBytes.load() != 0) return;
    self->m_dinHeld = false;
    std::shared_ptr<HttpCarrier> carrier = self->Carrier();
    if (carrier && !carrier->WasEndSessionReceived()) self->StartReadInternal();
  });
}

// ---- the end ----

void CHttpConnectionOutgoing::StopStep() {
  if (m_stopStepDone) return;
  // Set before the work because StopStep and CloseStep call each other. Whichever is entered
  // first, the inner call returns at its flag and both bodies run once.
  m_stopStepDone = true;
  if (m_readRequest) m_readRequest->Cancel();
  if (m_sendRequest) m_sendRequest->Cancel();
  // With the slots empty IsOurs rejects late callbacks, and the ring of connection, request and
  // callbacks is broken.
  m_readRequest.reset();
  m_sendRequest.reset();
  if (m_base) m_base->CancelAll();
  m_base.reset();
  CloseStep();
}

void CHttpConnectionOutgoing::CloseStep() {
  if (m_closeStepDone) return;
  m_closeStepDone = true;
  CancelFirstTimer();
  // The requests are cancelled before the rest is closed, so no transfer is still feeding the
  // queue or the carrier when these are taken down.
  StopStep();
  // Fails what is queued with AsioLib 3, detaches the carrier (which hears
  // of it), leaves the connection manager and reports an open connect as failed.
  CloseInternal(false);
}

}  // namespace oxasiolib
