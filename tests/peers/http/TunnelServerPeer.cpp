/*
 * Plays the server end of an HTTP tunnel: numbered din requests carry a session's bytes to the
 * device and numbered dout requests carry the device's bytes back. The responder posts each
 * request and its body pieces to the service's thread, where OnRequest opens a session, hands a
 * din to Din, or sets the sink that feeds OnDoutPiece. Bytes for the device gather in pending and
 * leave through FlushPending; bytes from the device go to a forwarded connection or to received.
 * Sessions belong to the service's thread, and what the test reads is changed through Update,
 * which locks the mutex and wakes the waiters.
 */
#include "tests/peers/http/TunnelServerPeer.h"

#include "tests/peers/wire/PeerConnection.h"
#include "tests/peers/wire/WireFrames.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

namespace oxtest::peers {

namespace {

// One below the first number a client uses, so that packet 10000001 counts as new against a fresh
// lastDin or lastDout.
constexpr std::uint32_t kFirstPacketNumber = 10000000;
// Each id drawn from this range has eight digits, as the opening answer needs, and is not 0, which
// in a request asks for a new session.
constexpr std::uint32_t kFirstSessionId = 10000001;
constexpr std::uint32_t kLastSessionId = 99999999;
constexpr std::uint64_t kStreamLength = 500000;
constexpr char kProbe[] = "123";
constexpr std::size_t kProbeLength = 3;
constexpr std::size_t kBackendReadSize = 64 * 1024;
// Bytes of the server's held for the device; past it the server is not read
// until the device polled them away (TCP then holds the server back).
constexpr std::size_t kMaxPendingBytes = 1024 * 1024;

// The value of a query key ("s=", "p="), or none; "%3D", "%3F" and "%26" are
// read as "=", "?" and "&" first, as the server end does.
std::optional<std::string> TunnelQueryValue(std::string target, std::string_view key) {
  // Each three-character code shrinks to one character in place, so "s%3D5" becomes "s=5" before
  // the query is split. The target is taken by value because it is rewritten here.
  for (const auto& [coded, plain] : {std::pair<std::string_view, char>{"%3D", '='}, {"%3F", '?'}, {"%26", '&'}}) {
    for (std::size_t at = target.find(coded); at != std::string::npos; at = target.find(coded, at + 1)) {
      target.replace(at, coded.size(), 1, plain);
    }
  }
  const std::size_t query = target.find('?');
  if (query == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(target).substr(query + 1);
  while (!rest.empty()) {
    const std::size_t end = rest.find('&');
    const std::string_view piece = rest.substr(0, end);
    // The key includes its "=", so "s=" matches only at the start of a piece, and the first match
    // wins. A key without a value gives an empty string, which TunnelNumber then refuses.
    if (piece.substr(0, key.size()) == key) return std::string(piece.substr(key.size()));
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> TunnelNumber(const std::optional<std::string>& text) {
  // Ten digits at most keep the sum within 64 bits, so the range check after the loop is reliable:
  // 4294967295 passes, while 4294967296 gives none instead of wrapping to 0.
  if (!text || text->empty() || text->size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

HttpPeerFields TunnelFields() {
  return {{"Pragma", "no-cache"}, {"Cache-control", "no-cache, no-store"}, {"Content-Type", "application/octet-stream"}};
}

HttpPeerAnswer TunnelAnswer(std::string body) {
  HttpPeerAnswer answer;
  answer.fields = TunnelFields();
  answer.body = std::move(body);
  return answer;
}

// Stands in where a din must be answered without any bytes of the stream: for an outdated packet
// number, and when the hold time ran out.
std::string Beep() {
  const std::vector<std::uint8_t> frame = WireFrameV1(27);
  return std::string(frame.begin(), frame.end());
}

// Pads with zeros on the left, so id 0 gives "00000000". The answer to an opening din has no
// separator, and the client relies on the fixed width.
std::string EightDigits(std::uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "%08u", id);
  return text;
}

}  // namespace

// What is known of one session. Handlers of timers and sockets share ownership of it, so it can
// outlive its place in the map; a handler that runs after End must find that out from the fields.
// The members fast and received are also read by the test, so once the session is published they
// change only inside Update.
struct TunnelSession {
  std::uint32_t id = 0;
  std::uint32_t lastDout = kFirstPacketNumber;
  std::uint64_t doutTaken = 0;  // bytes taken from the packet lastDout
  std::uint32_t lastDin = kFirstPacketNumber;
  // Kept so that a plain din asked again gets the same bytes again; a streaming din does not fill
  // it.
  std::string lastDinAnswer;
  std::string pending;   // bytes for the next din
  std::string received;  // the douts' bytes (without forwarding)
  // The din that waits for data (plain), or the running streaming din.
  std::shared_ptr<HttpPeerExchange> din;
  std::uint32_t dinNumber = 0;
  bool streaming = false;
  // How much of the announced length the running stream still owes.
  std::uint64_t streamLeft = 0;
  std::unique_ptr<boost::asio::steady_timer> holdTimer;
  // The fast handshake.
  int fast = TunnelServerPeer::kFastNone;
  std::shared_ptr<HttpPeerExchange> handshakeDin;
  std::string heldHandshake;  // a buffering path's bytes of it
  // Counts the probe positions already echoed, including those filled with "0" when time ran out;
  // it ends at kProbeLength.
  std::size_t probeBytes = 0;
  bool probeMatched = true;
  std::unique_ptr<boost::asio::steady_timer> handshakeTimer;
  // Forwarding.
  std::shared_ptr<boost::asio::ip::tcp::socket> backend;
  bool backendConnected = false;
  // Nothing more will come from the server, but pending may still hold bytes of its that the
  // device has to fetch.
  bool backendClosed = false;
  std::deque<std::string> backendOut;
  bool backendWriting = false;
  bool backendReading = false;
  std::vector<char> readBuffer;
  std::chrono::steady_clock::time_point lastActivity;
};

// Takes a dout's body on the tunnel's thread (pieces, then once `end`).
using BodySink = std::function<void(const std::string& bytes, bool end)>;

// Owned by the peer through a shared pointer, which shared_from_this needs. Handlers keep only
// weak pointers to it and give up when it is gone.
struct TunnelServerPeer::State : std::enable_shared_from_this<TunnelServerPeer::State> {
  explicit State(Options given) : options(std::move(given)), sweep(service.Io()) {}

  Options options;
  boost::asio::ip::tcp::endpoint ownEndpoint;
  // Must stay ahead of the timer and the sessions: the constructor builds the sweep timer from its
  // I/O service, and members declared later are destroyed first.
  PeerService service;
  boost::asio::steady_timer sweep;
  // Changed on the service's thread only; read by the test under the mutex.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::uint32_t, std::shared_ptr<TunnelSession>> sessions;
  // Stays set after its session ended, so that the test can still read what arrived; whether the
  // session lives is told by the map alone.
  std::shared_ptr<TunnelSession> newest;
  std::size_t opened = 0;
  bool stopped = false;
  std::mt19937 random{std::random_device{}()};

  void Line(const std::string& text) {
    if (options.onLine) options.onLine(text);
  }
  // Under the mutex, then the waiters are told.
  template <class Change>
  void Update(Change change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }

  void OnRequest(const std::shared_ptr<HttpPeerExchange>& exchange, const std::shared_ptr<BodySink>& sink);
  void OnDoutPiece(const std::shared_ptr<TunnelSession>& session, std::uint32_t packet, std::string piece,
                   std::uint64_t offset, bool probe);
  void Open(const std::shared_ptr<HttpPeerExchange>& exchange, bool fast, std::uint32_t packet);
  void Din(const std::shared_ptr<TunnelSession>& session, const std::shared_ptr<HttpPeerExchange>& exchange,
           std::uint32_t packet, bool fast);
  void Deliver(const std::shared_ptr<TunnelSession>& session, std::string bytes);
  void FlushDin(const std::shared_ptr<TunnelSession>& session);
  void FlushPending(const std::shared_ptr<TunnelSession>& session);
  void ArmHold(const std::shared_ptr<TunnelSession>& session);
  void ProbeByte(const std::shared_ptr<TunnelSession>& session, char byte);
  void EndHandshake(const std::shared_ptr<TunnelSession>& session, int fast);
  void ArmHandshake(const std::shared_ptr<TunnelSession>& session, std::chrono::milliseconds time);
  void Connect(const std::shared_ptr<TunnelSession>& session);
  void ReadBackend(const std::shared_ptr<TunnelSession>& session);
  void WriteBackend(const std::shared_ptr<TunnelSession>& session);
  void BackendEnded(const std::shared_ptr<TunnelSession>& session);
  void End(const std::shared_ptr<TunnelSession>& session, const std::string& why);
  void Sweep();
  void NotFound(const std::shared_ptr<HttpPeerExchange>& exchange);
};

// Serves both a request for an unknown session and a plain din that was waiting when its session
// ended; the connection closes with the answer.
void TunnelServerPeer::State::NotFound(const std::shared_ptr<HttpPeerExchange>& exchange) {
  HttpPeerAnswer answer = HttpPeerAnswer::Status(400, "<html><body>SessionID not found</body></html>\r\n");
  answer.fields = {{"Pragma", "no-cache"}, {"Cache-control", "no-cache, no-store"}};
  answer.close = true;
  exchange->Answer(std::move(answer));
}

void TunnelServerPeer::State::OnRequest(const std::shared_ptr<HttpPeerExchange>& exchange,
                                        const std::shared_ptr<BodySink>& sink) {
  if (stopped) return;
  const HttpPeerRequest& request = exchange->Request();
  const std::string path = request.target.substr(0, request.target.find('?'));
  // Only the end of the path counts, so any directory before it is accepted.
  const bool isDin = path.ends_with("din.aspx");
  const bool isDout = path.ends_with("dout.aspx");
  const std::optional<std::uint32_t> id = TunnelNumber(TunnelQueryValue(request.target, "s="));
  const std::optional<std::uint32_t> packet = TunnelNumber(TunnelQueryValue(request.target, "p="));
  const std::optional<std::string> mode = TunnelQueryValue(request.target, "m=");
  const bool fast = mode && *mode == "fast";
  Line(std::string(isDin ? "din" : isDout ? "dout" : request.method) + " s=" + (id ? EightDigits(*id) : "?") +
       " p=" + (packet ? std::to_string(*packet) : "?") + (fast ? " fast" : ""));
  // A configured refusal comes ahead of all other checks, so it meets opening requests and running
  // sessions alike. A 407 also names a scheme, as HTTP requires of that status.
  if (options.failStatus > 0) {
    HttpPeerAnswer answer = HttpPeerAnswer::Status(options.failStatus, "<html><body>tunnel refused</body></html>");
    if (options.failStatus == 407) answer.fields = {{"Proxy-Authenticate", "Basic realm=\"oxlab\""}};
    exchange->Answer(std::move(answer));
    return;
  }
  if ((!isDin && !isDout) || !id || !packet) {
    exchange->Answer(HttpPeerAnswer::Status(404));
    return;
  }
  if (*id == 0) {
    Open(exchange, fast, *packet);
    return;
  }
  const auto found = sessions.find(*id);
  if (found == sessions.end()) {
    NotFound(exchange);
    return;
  }
  const std::shared_ptr<TunnelSession> session = found->second;
  session->lastActivity = std::chrono::steady_clock::now();
  if (isDin) {
    Din(session, exchange, *packet, fast);
    return;
  }
  // A dout: the probe while the handshake runs, data otherwise.
  const bool probe = fast && session->fast != kFastActive;
  // A repeated packet may bring bytes that were taken before its first connection broke. With 100
  // bytes taken and a repeat of 150, skip is 100 and only the last 50 are passed on. A newer
  // number starts from zero, even after a gap, and an older one is dropped whole.
  std::uint64_t skip = 0;
  bool drop = false;
  if (*packet == session->lastDout) {
    skip = session->doutTaken;
  } else if (*packet > session->lastDout) {
    if (*packet > session->lastDout + 1) Line("Skipped POST-packets before " + std::to_string(*packet));
    session->lastDout = *packet;
    session->doutTaken = 0;
  } else {
    drop = true;
    Line("Drop POST-packet " + std::to_string(*packet));
  }
  std::uint64_t offset = 0;
  // Weak, because the body callback given to this exchange holds the sink; a shared pointer here
  // could make the two keep each other alive.
  std::weak_ptr<HttpPeerExchange> weakExchange = exchange;
  *sink = [this, weakExchange, session, packet = *packet, skip, drop, offset, probe](const std::string& bytes,
                                                                                   bool end) mutable {
    // Position of this piece within the body. With skip 100 and pieces of 60 and 90 bytes, the
    // first is passed over, and the second starts at 60, so its first 40 bytes are cut and 50 go
    // on with offset 100.
    const std::uint64_t at = offset;
    offset += bytes.size();
    if (!drop && at + bytes.size() > skip) {
      const std::size_t from = at >= skip ? 0 : static_cast<std::size_t>(skip - at);
      OnDoutPiece(session, packet, bytes.substr(from), at + from, probe);
    }
    // The dout is answered once its whole body came, and a dropped packet gets the same empty
    // answer as one that was taken.
    if (!end) return;
    if (std::shared_ptr<HttpPeerExchange> answered = weakExchange.lock()) answered->Answer(TunnelAnswer({}));
  };
}

void TunnelServerPeer::State::OnDoutPiece(const std::shared_ptr<TunnelSession>& session, std::uint32_t packet,
                                          std::string piece, std::uint64_t offset, bool probe) {
  // The session can end between two pieces of one body, so this is asked again for each piece.
  if (stopped || sessions.count(session->id) == 0) return;
  session->lastActivity = std::chrono::steady_clock::now();
  // A later packet may have started while this one still arrives; its count must then stay
  // untouched. The maximum keeps the count from falling when the first sending and a repeat of the
  // same packet overlap.
  if (packet == session->lastDout) session->doutTaken = std::max(session->doutTaken, offset + piece.size());
  if (probe) {
    for (char byte : piece) ProbeByte(session, byte);
    return;
  }
  // The piece is queued even while the connection is still being made; WriteBackend leaves it
  // there until Connect has finished.
  if (session->backend) {
    session->backendOut.push_back(std::move(piece));
    WriteBackend(session);
    return;
  }
  Update([&] { session->received += piece; });
}

void TunnelServerPeer::State::Open(const std::shared_ptr<HttpPeerExchange>& exchange, bool fast,
                                   std::uint32_t packet) {
  auto session = std::make_shared<TunnelSession>();
  if (!options.zeroSessionId) {
    std::uniform_int_distribution<std::uint32_t> draw(kFirstSessionId, kLastSessionId);
    do {
      session->id = draw(random);
    } while (sessions.count(session->id) != 0);
  }
  if (packet >= kFirstPacketNumber + 2) session->lastDin = packet - 1;
  // The opening din uses up its number: after an opening with 10000001, the next new din is
  // 10000002.
  session->lastDin = std::max(session->lastDin, packet);
  session->lastActivity = std::chrono::steady_clock::now();
  const std::string answer = std::string("\x17\x24") + (fast ? "fast" : "") + EightDigits(session->id);
  Line("session " + EightDigits(session->id) + " opened" + (fast ? " (fast handshake)" : ""));
  if (options.zeroSessionId) {
    // The answer names no session: nothing is kept for it.
    exchange->Answer(TunnelAnswer(answer));
    return;
  }
  // The id is set before this, so a test that sees the new session also sees its final number.
  Update([&] {
    sessions[session->id] = session;
    newest = session;
    ++opened;
  });
  // A server that cannot be reached does not refuse the opening. The session ends later, at a din
  // for which nothing is pending.
  if (options.forwardTo) Connect(session);
  if (!fast) {
    exchange->Answer(TunnelAnswer(answer));
    return;
  }
  Update([&] { session->fast = kFastPending; });
  session->handshakeDin = exchange;
  HttpPeerFields fields = TunnelFields();
  // The echo of the probe is announced along with the opening: 2 bytes, "fast" and eight digits
  // make 14, and 3 more make 17. The answer thus stays open until the handshake ends.
  fields.emplace_back("Content-Length", std::to_string(answer.size() + kProbeLength));
  exchange->SendHead(200, fields, false);
  // A path that buffers shows the client no body yet; EndHandshake sends all 17 bytes at once.
  if (options.buffering) {
    session->heldHandshake = answer;
  } else {
    exchange->SendBody(answer);
  }
  ArmHandshake(session, options.handshakeTime);
}

void TunnelServerPeer::State::ArmHandshake(const std::shared_ptr<TunnelSession>& session,
                                           std::chrono::milliseconds time) {
  if (!session->handshakeTimer) session->handshakeTimer = std::make_unique<boost::asio::steady_timer>(service.Io());
  // Setting a new expiry cancels the wait before it, whose handler then comes with an error and
  // returns. That lets ProbeByte call this again for each byte.
  session->handshakeTimer->expires_after(time);
  std::weak_ptr<State> weak = shared_from_this();
  session->handshakeTimer->async_wait([weak, session](const boost::system::error_code& error) {
    std::shared_ptr<State> self = weak.lock();
    if (error || !self || session->fast != kFastPending) return;
    self->Line("session " + EightDigits(session->id) + ": no probe in time");
    // The announced length must still be met, so each missing echo is sent as "0": after one probe
    // byte, two zeros follow. The result is a timeout even if the bytes that came were right.
    while (session->probeBytes < kProbeLength) {
      ++session->probeBytes;
      if (session->handshakeDin) {
        if (self->options.buffering) {
          session->heldHandshake += '0';
        } else {
          session->handshakeDin->SendBody("0");
        }
      }
    }
    self->EndHandshake(session, kFastTimedOut);
  });
}

void TunnelServerPeer::State::ProbeByte(const std::shared_ptr<TunnelSession>& session, char byte) {
  if (session->fast != kFastPending || session->probeBytes >= kProbeLength) return;
  const char expected = kProbe[session->probeBytes];
  // A wrong byte is echoed as "0" and remembered, but the handshake still waits for all three:
  // "1x3" is echoed as "103" and fails only at the end.
  const char echo = byte == expected ? byte : '0';
  if (byte != expected) session->probeMatched = false;
  ++session->probeBytes;
  if (session->handshakeDin) {
    if (options.buffering) {
      session->heldHandshake += echo;
    } else {
      session->handshakeDin->SendBody(std::string(1, echo));
    }
  }
  if (session->probeBytes < kProbeLength) {
    // From the first byte on, each further one has its own time limit in place of the one for the
    // whole opening.
    ArmHandshake(session, options.probeByteTime);
    return;
  }
  EndHandshake(session, session->probeMatched ? kFastActive : kFastFailed);
}

void TunnelServerPeer::State::EndHandshake(const std::shared_ptr<TunnelSession>& session, int fast) {
  if (session->handshakeTimer) session->handshakeTimer->cancel();
  // Taking the pointer out of the session means that a later End finds no handshake din to close.
  // The answer is finished before the test's waiters learn the result.
  if (std::shared_ptr<HttpPeerExchange> din = std::exchange(session->handshakeDin, nullptr)) {
    if (options.buffering) din->SendBody(std::exchange(session->heldHandshake, {}));
    din->Finish();
  }
  Update([&] { session->fast = fast; });
  Line("session " + EightDigits(session->id) + (fast == kFastActive ? ": fast" : ": plain"));
}

void TunnelServerPeer::State::Din(const std::shared_ptr<TunnelSession>& session,
                                  const std::shared_ptr<HttpPeerExchange>& exchange, std::uint32_t packet, bool fast) {
  // An outdated din is answered at once and leaves a newer one that waits undisturbed.
  if (packet < session->lastDin) {
    Line("Old packet-id requested " + std::to_string(packet));
    exchange->Answer(TunnelAnswer(Beep()));
    return;
  }
  // A number already answered gets its old answer again: if 10000005 brought 300 bytes, asking for
  // it once more brings the same 300. If that din is still waiting, the request goes on below and
  // takes its place.
  if (packet == session->lastDin && !(session->din && session->dinNumber == packet)) {
    Line("ReRequested Last GET-Packet " + std::to_string(packet));
    exchange->Answer(TunnelAnswer(session->lastDinAnswer));
    return;
  }
  if (packet > session->lastDin + 1) Line("Skipped GET-Packets before " + std::to_string(packet));
  session->lastDin = packet;
  // A din asked again (the same number) takes over the one that waits; an
  // earlier one still open is ended.
  if (std::shared_ptr<HttpPeerExchange> earlier = std::exchange(session->din, nullptr)) {
    // A stream cannot be completed early because its length was announced, so its connection is
    // closed. A plain din with another number gets an empty answer; one with the same number is
    // let go without any.
    if (session->streaming) {
      earlier->Close();
    } else if (session->dinNumber != packet) {
      earlier->Answer(TunnelAnswer({}));
    }
  }
  session->din = exchange;
  session->dinNumber = packet;
  // Asking for "fast" is not enough: without a handshake that succeeded, the din is served as a
  // plain one.
  session->streaming = fast && session->fast == kFastActive;
  if (session->streaming) {
    session->streamLeft = kStreamLength;
    HttpPeerFields fields = TunnelFields();
    fields.emplace_back("Content-Length", std::to_string(kStreamLength));
    exchange->SendHead(200, fields, false);
  }
  // The server is gone and its last bytes were fetched. The din is already stored in the session,
  // so End answers or closes it.
  if (session->pending.empty() && session->backendClosed) {
    End(session, "its stream ended");
    return;
  }
  FlushDin(session);
}

void TunnelServerPeer::State::FlushDin(const std::shared_ptr<TunnelSession>& session) {
  // Must come before the read, since sending may bring pending back under its limit. If it ended
  // the session, backendClosed is set and ReadBackend does nothing.
  FlushPending(session);
  // The server is read again once its bytes went to the device.
  if (session->backend) ReadBackend(session);
}

void TunnelServerPeer::State::FlushPending(const std::shared_ptr<TunnelSession>& session) {
  // Without an open din the bytes stay in pending until the device asks again.
  if (!session->din) return;
  if (session->pending.empty()) {
    ArmHold(session);
    return;
  }
  if (session->holdTimer) session->holdTimer->cancel();
  if (!session->streaming) {
    // A plain din takes all that is pending in one answer, which is kept for a repeat. Clearing
    // session->din makes later bytes wait for the next din.
    session->lastDinAnswer = std::exchange(session->pending, {});
    std::exchange(session->din, nullptr)->Answer(TunnelAnswer(session->lastDinAnswer));
    return;
  }
  // A stream never sends more than it announced: with 300 bytes left and 1000 pending, 300 go out,
  // the answer finishes, and 700 wait for the next din.
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(session->streamLeft, session->pending.size()));
  session->din->SendBody(session->pending.substr(0, take));
  session->pending.erase(0, take);
  session->streamLeft -= take;
  if (session->streamLeft == 0) {
    std::exchange(session->din, nullptr)->Finish();
    session->streaming = false;
    return;
  }
  // Reached only with length left over, so everything pending was just sent and the session can
  // end without losing the server's last bytes. After a plain answer, the next din does this
  // instead.
  if (session->backendClosed) {
    End(session, "its stream ended");
    return;
  }
  ArmHold(session);
}

void TunnelServerPeer::State::ArmHold(const std::shared_ptr<TunnelSession>& session) {
  if (!session->holdTimer) session->holdTimer = std::make_unique<boost::asio::steady_timer>(service.Io());
  session->holdTimer->expires_after(options.holdTime);
  std::weak_ptr<State> weak = shared_from_this();
  session->holdTimer->async_wait([weak, session](const boost::system::error_code& error) {
    std::shared_ptr<State> self = weak.lock();
    // A cancelled or restarted wait comes with an error. One that had already expired may find the
    // din answered or data pending, and then no beep is needed.
    if (error || !self || !session->din || !session->pending.empty()) return;
    // Nothing to send within the hold time: a beep keeps the client's polling going.
    session->pending = Beep();
    // Sent by way of pending, the beep counts toward the stream's length or is kept as the last
    // answer. On a stream the flush starts the hold time anew, so beeps go on while it is silent.
    self->FlushDin(session);
  });
}

void TunnelServerPeer::State::Deliver(const std::shared_ptr<TunnelSession>& session, std::string bytes) {
  // The test's bytes and the server's share this one queue and reach the device in the order they
  // were added.
  session->pending += bytes;
  FlushDin(session);
}

void TunnelServerPeer::State::Connect(const std::shared_ptr<TunnelSession>& session) {
  session->backend = std::make_shared<boost::asio::ip::tcp::socket>(service.Io());
  boost::system::error_code error;
  const boost::asio::ip::tcp::endpoint own = ownEndpoint;
  // Opened by hand because bind needs an open socket; port 0 lets the system choose the port.
  session->backend->open(own.protocol(), error);
  // From the tunnel's own address, so that its connections are told from the device's own.
  if (!error) session->backend->bind(boost::asio::ip::tcp::endpoint(own.address(), 0), error);
  if (error) {
    Line("session " + EightDigits(session->id) + ": no connection of its own: " + error.message());
    BackendEnded(session);
    return;
  }
  std::weak_ptr<State> weak = shared_from_this();
  session->backend->async_connect(*options.forwardTo, [weak, session](const boost::system::error_code& failed) {
    std::shared_ptr<State> self = weak.lock();
    if (!self) return;
    if (failed) {
      self->Line("session " + EightDigits(session->id) + ": cannot reach its server: " + failed.message());
      self->BackendEnded(session);
      return;
    }
    // Reads and writes are held back until this is set. Douts that came earlier lie in backendOut
    // and are written now, in order.
    session->backendConnected = true;
    self->WriteBackend(session);
    self->ReadBackend(session);
  });
}

void TunnelServerPeer::State::ReadBackend(const std::shared_ptr<TunnelSession>& session) {
  // One read at a time, as all reads share readBuffer. The limit is checked before reading, so it
  // can be passed by one read: 1048575 bytes held plus 65536 read make 1114111.
  if (session->backendReading || session->backendClosed || !session->backendConnected ||
      session->pending.size() >= kMaxPendingBytes) {
    return;
  }
  session->backendReading = true;
  session->readBuffer.resize(kBackendReadSize);
  std::weak_ptr<State> weak = shared_from_this();
  session->backend->async_read_some(
      boost::asio::buffer(session->readBuffer),
      [weak, session](const boost::system::error_code& error, std::size_t size) {
        std::shared_ptr<State> self = weak.lock();
        if (!self) return;
        session->backendReading = false;
        // Bytes that came are delivered before an error is handled, so that they are pending when
        // BackendEnded decides whether the session is over.
        if (size > 0) self->Deliver(session, std::string(session->readBuffer.data(), size));
        if (error) {
          self->BackendEnded(session);
          return;
        }
        // The server's next bytes are read once the device has polled these away.
        self->ReadBackend(session);
      });
}

void TunnelServerPeer::State::WriteBackend(const std::shared_ptr<TunnelSession>& session) {
  if (!session->backendConnected || session->backendWriting || session->backendOut.empty() || session->backendClosed) {
    return;
  }
  // One write at a time keeps the pieces in order; two composed writes on one socket could mix
  // their bytes.
  session->backendWriting = true;
  // Asio does not copy the buffer, so the handler holds the string until the write is done.
  auto bytes = std::make_shared<std::string>(std::move(session->backendOut.front()));
  session->backendOut.pop_front();
  std::weak_ptr<State> weak = shared_from_this();
  boost::asio::async_write(*session->backend, boost::asio::buffer(*bytes),
                           [weak, session, bytes](const boost::system::error_code& error, std::size_t) {
                             std::shared_ptr<State> self = weak.lock();
                             if (!self) return;
                             session->backendWriting = false;
                             if (error) {
                               self->BackendEnded(session);
                               return;
                             }
                             self->WriteBackend(session);
                           });
}

void TunnelServerPeer::State::BackendEnded(const std::shared_ptr<TunnelSession>& session) {
  // A read and a write can both report the same broken connection, and closing the socket in End
  // makes them fail too; only the first report counts.
  if (session->backendClosed) return;
  session->backendClosed = true;
  session->backendOut.clear();
  // What the server sent last still goes to the device; a din that waits for nothing more ends the session.
  if (session->din && session->pending.empty()) End(session, "its stream ended");
}

void TunnelServerPeer::State::End(const std::shared_ptr<TunnelSession>& session, const std::string& why) {
  // Removal from the map decides who ends the session: a second call finds nothing to erase and
  // returns, so nothing is closed twice.
  if (sessions.erase(session->id) == 0) return;
  Line("session " + EightDigits(session->id) + " ended: " + why);
  if (session->holdTimer) session->holdTimer->cancel();
  if (session->handshakeTimer) session->handshakeTimer->cancel();
  if (std::shared_ptr<HttpPeerExchange> din = std::exchange(session->din, nullptr)) {
    if (session->streaming) {
      din->Close();
    } else {
      NotFound(din);
    }
  }
  if (std::shared_ptr<HttpPeerExchange> din = std::exchange(session->handshakeDin, nullptr)) din->Close();
  if (session->backend) {
    // Set before the socket closes, so that handlers cancelled by the closing change nothing in
    // BackendEnded.
    session->backendClosed = true;
    boost::system::error_code ignored;
    session->backend->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    session->backend->close(ignored);
  }
}

void TunnelServerPeer::State::Sweep() {
  std::weak_ptr<State> weak = shared_from_this();
  // Looks four times per idle period, but at most every 100 ms: with 60 s it runs every 15 s, so a
  // session may outlive its limit by about a quarter.
  sweep.expires_after(std::max(options.idleSessionTime / 4, std::chrono::milliseconds(100)));
  sweep.async_wait([weak](const boost::system::error_code& error) {
    std::shared_ptr<State> self = weak.lock();
    if (error || !self || self->stopped) return;
    const auto now = std::chrono::steady_clock::now();
    // Collected first, because End erases from the map this loop walks through. Requests and dout
    // pieces renew lastActivity; a din that merely stays open does not.
    std::vector<std::shared_ptr<TunnelSession>> idle;
    for (const auto& [id, session] : self->sessions) {
      if (now - session->lastActivity >= self->options.idleSessionTime) idle.push_back(session);
    }
    for (const auto& session : idle) self->End(session, "no request from the device");
    self->Sweep();
  });
}

TunnelServerPeer::TunnelServerPeer(LoopbackBlock& block, Options options)
    : state_(std::make_shared<State>(std::move(options))) {
  HttpServerPeer::Options http;
  http.host = state_->options.host;
  http.port = state_->options.port;
  http.maxRecordedBody = state_->options.maxRecordedBody;
  std::weak_ptr<State> weak = state_;
  http.responder = [weak](const std::shared_ptr<HttpPeerExchange>& exchange) {
    std::shared_ptr<State> state = weak.lock();
    if (!state) return;
    // The body's pieces follow the head onto the tunnel's thread, where
    // OnRequest has set what takes them by then.
    auto sink = std::make_shared<BodySink>();
    exchange->OnBody([weak, sink](std::string_view piece, bool end) {
      std::shared_ptr<State> alive = weak.lock();
      if (!alive) return;
      // The piece is copied, since the view need not last until the other thread runs. For
      // requests that set no sink, such as dins, the body is ignored.
      boost::asio::post(alive->service.Io(), [sink, bytes = std::string(piece), end]() {
        if (*sink) (*sink)(bytes, end);
      });
    });
    boost::asio::post(state->service.Io(), [weak, exchange, sink] {
      if (std::shared_ptr<State> alive = weak.lock()) alive->OnRequest(exchange, sink);
    });
  };
  http_ = std::make_unique<HttpServerPeer>(block, http);
  state_->ownEndpoint = http_->Endpoint();
  // The first sweep is started on the service's thread, which alone uses the timer.
  boost::asio::post(state_->service.Io(), [weak] {
    if (std::shared_ptr<State> state = weak.lock()) state->Sweep();
  });
}

TunnelServerPeer::TunnelServerPeer(LoopbackBlock& block, std::uint8_t host)
    : TunnelServerPeer(block, [host] {
        Options options;
        options.host = host;
        return options;
      }()) {}

TunnelServerPeer::~TunnelServerPeer() {
  // The HTTP connections go first, then what the tunnel's thread holds.
  http_.reset();
  std::promise<void> done;
  // The raw pointer and the reference to done hold because the destructor waits for this task. It
  // must therefore not run on the service's own thread, where the wait would never end.
  boost::asio::post(state_->service.Io(), [state = state_.get(), &done] {
    state->stopped = true;
    state->sweep.cancel();
    // End erases from the map, so the sessions are copied before any is ended.
    std::vector<std::shared_ptr<TunnelSession>> open;
    for (const auto& [id, session] : state->sessions) open.push_back(session);
    for (const auto& session : open) state->End(session, "the tunnel stops");
    state->Update([&] { state->newest.reset(); });
    done.set_value();
  });
  done.get_future().wait();
  // Comes last, since the task above needs the running service.
  state_->service.Stop();
}

// Returns before anything is sent. Reading newest there needs no lock, as only the service's
// thread changes it. The bytes are dropped when no session was opened yet or the newest has ended.
void TunnelServerPeer::Send(std::string bytes) {
  std::weak_ptr<State> weak = state_;
  boost::asio::post(state_->service.Io(), [weak, bytes = std::move(bytes)]() mutable {
    std::shared_ptr<State> state = weak.lock();
    if (state && state->newest && state->sessions.count(state->newest->id) != 0) state->Deliver(state->newest, std::move(bytes));
  });
}

// Covers the newest session alone, so it starts empty again with each new one. With forwarding the
// douts go to the server and this stays empty.
std::string TunnelServerPeer::Received() const {
  std::lock_guard lock(state_->mutex);
  return state_->newest ? state_->newest->received : std::string();
}

bool TunnelServerPeer::WaitForReceived(std::size_t bytes, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // The newest session is looked up at each wake, so one opened during the wait is the one judged
  // from then on. False means the time ran out.
  return state_->changed.wait_for(lock, timeout,
                                  [&] { return state_->newest && state_->newest->received.size() >= bytes; });
}

std::uint32_t TunnelServerPeer::SessionId() const {
  std::lock_guard lock(state_->mutex);
  return state_->newest ? state_->newest->id : 0;
}

int TunnelServerPeer::Fast() const {
  std::lock_guard lock(state_->mutex);
  return state_->newest ? state_->newest->fast : kFastNone;
}

bool TunnelServerPeer::WaitForFast(int fast, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // Compares with the present state only, so a brief one such as kFastPending can pass between two
  // wakes without being seen.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->newest && state_->newest->fast == fast; });
}

// Counts sessions that were kept; an opening answered with the zero id is not among them.
std::size_t TunnelServerPeer::SessionsOpened() const {
  std::lock_guard lock(state_->mutex);
  return state_->opened;
}

}  // namespace oxtest::peers
