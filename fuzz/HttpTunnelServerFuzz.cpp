// Two server connections of the HTTP tunnel over in-memory streams, with the
// real remote sessions and HTTP carriers they make: the input is what the
// clients send on either connection (request heads, bodies, pipelined
// requests, handshake probes, in any pieces), data the first connection's
// session sends its client, time passing and writes that stall. After the
// input everything is ended and the clock run out: every send completion of
// the sessions' data must have run exactly once, no session may be left in
// the manager, and while the input ran no connection held more than one
// read's worth of input, nor a carrier more queued data than its limit.
//
// Beside them an honest client of the tunnel runs a session of its own over
// two more connections, C for its dins and D for its douts: it opens the
// session on C, asks for the next GET packet once the last din was answered
// (or asks for the same one again), and posts numbered command frames on D
// (or the same packet again), in pieces that the input cuts. Every answer on
// any connection must be a well-formed HTTP/1.x response whose
// Content-length its body matches (only the last answer of a connection may
// stop short, and only a streaming HttpFast one); the frames of the commands
// that the honest session sent appear in its new dins' bodies exactly once
// and in order, a repeated din is answered with the body answered before,
// and every send reported written is among them; the frames posted reach the
// session exactly once and in order, and those of every dout answered 200 do.
//
// Input: records of a kind byte, a 16-bit little-endian length and the bytes
// (fuzz/FuzzSupport.h, KindRecords): kind % 8 == 0 bytes for connection A, 1
// for connection B (in both, "@S" stands for the number of A's session, so
// that the requests can name it), 2 a command of the record's length (at most
// 32768) from A's session, 3 the clock moved by the first byte in seconds, 4
// writes stall (first byte odd) or complete; 5 a command from the honest
// session (its number, then the record's bytes), 6 a din on C (first byte
// odd: the last one again), 7 a dout on D of one frame per 64 bytes of the
// record after its first byte (bit 0: the last dout again; the rest, times
// 4: the bytes held back until D's next record).
#include "fuzz/FuzzSupport.h"
#include "fuzz/InMemoryStreamConnection.h"
#include "tests/support/ManualClock.h"
#include "core/commands/CCommand.h"
#include "transport/carrier/HttpCarrier.h"
#include "transport/carrier/TcpCarrierBase.h"
#include "transport/connection/CHttpConnection.h"
#include "transport/connection/ConnectCallbacks.h"
#include "transport/connection/HttpRequestHeadParser.h"
#include "transport/session/IProcessCommandHandler.h"
#include "transport/session/RemoteSession.h"
#include "transport/session/RemoteSessionFactory.h"
#include "transport/session/RemoteSessionManager.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxfuzz::http_tunnel_server_fuzz {

namespace {

using oxasiolib::CHttpConnection;
using oxasiolib::HttpCarrier;

constexpr int kTunnelFuzzMaxRecords = 128;
// One read's worth: the largest read size of a session.
constexpr std::size_t kTunnelFuzzMaxInput = 65536;
// The command type of the data the tests send (routed data, sent as it is).
constexpr std::uint16_t kTunnelFuzzDataType = 99;
// The honest client's frames carry at most this many bytes after their number.
constexpr std::size_t kTunnelFuzzFrameBytes = 64;

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "HttpTunnelServerFuzz: %s\n", what);
  std::abort();
}

// A server connection whose socket is a pair of in-memory streams.
using TunnelFuzzConnection = oxfuzz::InMemoryStreamConnection<CHttpConnection>;

// One answer as the client reads it.
struct TunnelFuzzAnswer {
  int status = 0;
  std::string body;
  bool close = false;
};

bool IsTokenByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Reads the complete answers of a connection's bytes from `at` on, with this
// project's own reading of HTTP/1.x (status line, fields, exactly one
// Content-length, its body), and moves `at` past them. What is left must be
// the start of an answer: at the end of the connection (`last`) only the body
// of a streaming answer (the HttpFast stream or its handshake) may stop short.
std::vector<TunnelFuzzAnswer> ReadAnswers(const std::string& bytes, std::size_t& at, bool last) {
  std::vector<TunnelFuzzAnswer> answers;
  while (at < bytes.size()) {
    const std::size_t headEnd = bytes.find("\r\n\r\n", at);
    if (headEnd == std::string::npos) {
      Require(!last, "an answer's head is cut off");
      break;
    }
    const std::string_view head(bytes.data() + at, headEnd + 2 - at);
    TunnelFuzzAnswer answer;
    std::size_t line = head.find("\r\n");
    const std::string_view status = head.substr(0, line);
    Require(status.size() >= 13 && (status.starts_with("HTTP/1.1 ") || status.starts_with("HTTP/1.0 ")) &&
                status[9] >= '1' && status[9] <= '5' && status[10] >= '0' && status[10] <= '9' &&
                status[11] >= '0' && status[11] <= '9' && status[12] == ' ',
            "a malformed status line");
    answer.status = (status[9] - '0') * 100 + (status[10] - '0') * 10 + (status[11] - '0');
    for (const char c : status.substr(13)) Require(c >= 0x20 && c != 0x7F, "a control byte in the reason");
    std::optional<std::uint64_t> length;
    for (std::size_t from = line + 2; from < head.size(); from = line + 2) {
      line = head.find("\r\n", from);
      const std::string_view field = head.substr(from, line - from);
      const std::size_t colon = field.find(':');
      Require(colon != std::string_view::npos && colon > 0, "a field without a name");
      const std::string_view name = field.substr(0, colon);
      for (const char c : name) Require(IsTokenByte(c), "a field name that is no token");
      std::string_view value = field.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      for (const char c : value) Require(c >= 0x20 && c != 0x7F, "a control byte in a field value");
      if (EqualsNoCase(name, "Content-length")) {
        Require(!length, "two Content-length fields");
        Require(!value.empty() && value.size() <= 10, "a Content-length out of range");
        std::uint64_t n = 0;
        for (const char c : value) {
          Require(c >= '0' && c <= '9', "a Content-length that is no number");
          n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        length = n;
      } else if (EqualsNoCase(name, "Connection")) {
        answer.close = EqualsNoCase(value, "close");
      }
    }
    Require(length.has_value(), "an answer without Content-length");
    const std::size_t bodyAt = headEnd + 4;
    if (bytes.size() - bodyAt < *length) {
      if (!last) break;
      Require(*length == CHttpConnection::kStreamingLength || *length == CHttpConnection::kHandshakeAnswerLength,
              "an answer's body is shorter than its Content-length");
      at = bytes.size();
      break;
    }
    answer.body = bytes.substr(bodyAt, *length);
    at = bodyAt + *length;
    Require(!answer.close || !last || at == bytes.size(), "bytes after an answer that closes the connection");
    answers.push_back(std::move(answer));
  }
  return answers;
}

// The routed data a session delivered, per session.
struct TunnelFuzzDelivered {
  std::map<const oxasiolib::IRemoteSession*, std::vector<std::string>> bodies;
};

class TunnelFuzzRecorder final : public oxasiolib::IProcessCommandHandler {
 public:
  TunnelFuzzRecorder(oxasiolib::IRemoteSession& session, std::shared_ptr<TunnelFuzzDelivered> delivered)
      : IProcessCommandHandler(session), m_session(&session), m_delivered(std::move(delivered)) {}
  void ProcessRoutedData(const oxhelper::CCommand& command, oxhelper::CarrierType) override {
    if (command.GetCommandType() != kTunnelFuzzDataType) return;
    const auto* data = reinterpret_cast<const char*>(command.GetData());
    m_delivered->bodies[m_session].emplace_back(data, data + command.GetLength());
  }

 private:
  const oxasiolib::IRemoteSession* const m_session;
  const std::shared_ptr<TunnelFuzzDelivered> m_delivered;
};

// A V1 frame of the data type.
std::string DataFrame(const std::string& body) {
  std::string frame("\x17\x24", 2);
  frame.push_back(static_cast<char>(kTunnelFuzzDataType));
  frame.push_back(static_cast<char>(body.size() & 0xFF));
  frame.push_back(static_cast<char>(body.size() >> 8));
  return frame + body;
}

std::string Numbered(std::uint32_t number, const std::uint8_t* bytes, std::size_t length) {
  std::string body(4, '\0');
  for (int i = 0; i < 4; ++i) body[i] = static_cast<char>(number >> (8 * i));
  body.append(reinterpret_cast<const char*>(bytes), length);
  return body;
}

std::uint32_t NumberOf(std::string_view body) {
  std::uint32_t number = 0;
  for (int i = 0; i < 4; ++i) number |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(body[i])) << (8 * i);
  return number;
}

// The honest client: its session, what it sent and what it was answered.
struct TunnelFuzzHonest {
  enum class Asked { kOpen, kDin, kDinAgain };
  std::shared_ptr<TunnelFuzzConnection> din;
  std::shared_ptr<TunnelFuzzConnection> dout;
  std::string number;  // the session's, once the open was answered
  std::uint32_t getPacket = HttpCarrier::kFirstPacketId + 1;
  std::uint32_t postPacket = HttpCarrier::kFirstPacketId;
  std::optional<Asked> pending;  // the din asked and not answered yet
  std::optional<std::string> lastDinBody;
  std::size_t dinRead = 0;
  // The new dins' bodies, in order.
  std::string fetched;
  // The session's sends: their bodies, and how each completion ran.
  std::vector<std::string> sent;
  // The douts: their frames' bodies (none for a repeat), in order.
  std::vector<std::vector<std::string>> posted;
  std::string lastDout;
  std::string heldBack;
  std::size_t doutRead = 0;
  std::size_t doutsOk = 0;
  bool doutRefused = false;
};

struct TunnelFuzzWorld {
  boost::asio::io_context io;
  std::shared_ptr<oxtest::ManualClock> clock = oxtest::ManualClock::Create();
  std::shared_ptr<TunnelFuzzDelivered> delivered = std::make_shared<TunnelFuzzDelivered>();
  std::vector<std::shared_ptr<oxasiolib::RemoteSession>> sessions;
  std::vector<std::shared_ptr<TunnelFuzzConnection>> connections;
  // Runs and outcome of each send completion, by send.
  struct Completion {
    int runs = 0;
    bool written = false;
  };
  std::shared_ptr<std::vector<Completion>> completions = std::make_shared<std::vector<Completion>>();
  // The completions of the honest session's sends, by its numbers.
  std::vector<std::size_t> honestSends;
  TunnelFuzzHonest honest;

  void Poll() {
    io.restart();
    io.poll();
  }

  std::shared_ptr<TunnelFuzzConnection> Connect() {
    oxasiolib::ConnectCallbacks callbacks;
    callbacks.commandHandlerFactory = [delivered = delivered](oxasiolib::IRemoteSession& session) {
      return std::make_unique<TunnelFuzzRecorder>(session, delivered);
    };
    auto connection = std::make_shared<TunnelFuzzConnection>(io, callbacks, clock->Factory());
    connections.push_back(connection);
    boost::asio::post(connection->GetStrand(), [connection] { connection->StartRead(); });
    return connection;
  }

  void Deliver(const std::shared_ptr<TunnelFuzzConnection>& connection, const std::string& bytes) {
    connection->Deliver(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }

  void Send(const std::shared_ptr<oxasiolib::IRemoteSession>& session, const std::string& body) {
    const std::size_t index = completions->size();
    completions->push_back({});
    session->SendCmd(oxhelper::CCommand(kTunnelFuzzDataType, reinterpret_cast<const std::uint8_t*>(body.data()),
                                        static_cast<std::uint32_t>(body.size())),
                     [completions = completions, index](const boost::system::error_code& error) {
                       ++(*completions)[index].runs;
                       (*completions)[index].written = !error;
                     },
                     {}, oxhelper::CarrierType::Router);
  }

  std::shared_ptr<oxasiolib::IRemoteSession> HonestSession() const {
    if (honest.number.empty()) return nullptr;
    const std::optional<std::uint32_t> number = oxasiolib::httptext::ParseUInt32(honest.number);
    return number ? oxasiolib::RemoteSessionManager::FindRemoteSession(*number) : nullptr;
  }

  void CheckBounds() {
    for (const auto& connection : connections) oxfuzz::Check(connection->HeldInput() <= kTunnelFuzzMaxInput);
    for (const auto& session : sessions) {
      auto carrier = std::dynamic_pointer_cast<HttpCarrier>(session->GetCarrierByRole(1));
      if (carrier) oxfuzz::Check(carrier->GetGETSendBufferBytes() <= oxasiolib::TcpCarrierBase::kQueueLimitBytes + 32768);
    }
  }

  // The honest client reads what came on its connections.
  void ReadHonest(bool last) {
    for (TunnelFuzzAnswer& answer : ReadAnswers(honest.din->Written(), honest.dinRead, last)) {
      Require(honest.pending.has_value(), "an answer to no din");
      const TunnelFuzzHonest::Asked asked = *honest.pending;
      honest.pending.reset();
      if (asked == TunnelFuzzHonest::Asked::kOpen) {
        Require(answer.status == 200 && answer.body.size() == 10 && answer.body.starts_with("\x17\x24"),
                "the open is not answered with the session's number");
        honest.number = answer.body.substr(2);
        for (const char c : honest.number) Require(c >= '0' && c <= '9', "the session's number is no number");
        continue;
      }
      if (answer.status != 200) continue;  // the session is gone
      if (asked == TunnelFuzzHonest::Asked::kDinAgain) {
        Require(honest.lastDinBody && answer.body == *honest.lastDinBody, "a repeated din is answered differently");
        continue;
      }
      honest.fetched += answer.body;
      honest.lastDinBody = std::move(answer.body);
    }
    for (const TunnelFuzzAnswer& answer : ReadAnswers(honest.dout->Written(), honest.doutRead, last)) {
      // After a refusal (the session is gone) nothing counts.
      honest.doutRefused = honest.doutRefused || answer.status != 200;
      if (honest.doutRefused) continue;
      Require(answer.body.empty(), "a dout's answer has a body");
      ++honest.doutsOk;
    }
  }

  void HonestDin(const std::uint8_t* bytes, std::size_t length) {
    if (honest.pending || honest.number.empty()) return;
    const bool again = length != 0 && (bytes[0] & 1) != 0 && honest.lastDinBody;
    if (!again) ++honest.getPacket;
    honest.pending = again ? TunnelFuzzHonest::Asked::kDinAgain : TunnelFuzzHonest::Asked::kDin;
    Deliver(honest.din, "GET /din.aspx?s=" + honest.number + "&p=" + std::to_string(honest.getPacket) +
                            " HTTP/1.1\r\n\r\n");
  }

  void HonestDout(const std::uint8_t* bytes, std::size_t length) {
    if (!honest.heldBack.empty()) {
      Deliver(honest.dout, honest.heldBack);
      honest.heldBack.clear();
    }
    if (honest.number.empty() || length == 0) return;
    const bool again = (bytes[0] & 1) != 0 && !honest.lastDout.empty();
    const std::size_t held = static_cast<std::size_t>(bytes[0] >> 1) * 4;
    std::string request;
    if (again) {
      request = honest.lastDout;
      honest.posted.emplace_back();
    } else {
      std::vector<std::string> frames;
      std::string body;
      std::size_t at = 1;
      do {
        const std::size_t take = std::min(kTunnelFuzzFrameBytes, length - at);
        std::uint32_t next = 0;
        for (const auto& dout : honest.posted) next += static_cast<std::uint32_t>(dout.size());
        frames.push_back(Numbered(next + static_cast<std::uint32_t>(frames.size()), bytes + at, take));
        body += DataFrame(frames.back());
        at += take;
      } while (at < length);
      ++honest.postPacket;
      request = "POST /dout.aspx?s=" + honest.number + "&p=" + std::to_string(honest.postPacket) +
                " HTTP/1.1\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      honest.lastDout = request;
      honest.posted.push_back(std::move(frames));
    }
    const std::size_t now = request.size() - std::min(held, request.size() - 1);
    Deliver(honest.dout, request.substr(0, now));
    honest.heldBack = request.substr(now);
  }

  void HonestSend(const std::uint8_t* bytes, std::size_t length) {
    const std::shared_ptr<oxasiolib::IRemoteSession> session = HonestSession();
    if (!session) return;
    const auto number = static_cast<std::uint32_t>(honest.sent.size());
    honest.sent.push_back(Numbered(number, bytes, std::min<std::size_t>(length, 32768 - 4)));
    honestSends.push_back(completions->size());
    Send(session, honest.sent.back());
  }

  // What the honest client fetched and posted against what was sent.
  void CheckHonest(const oxasiolib::IRemoteSession* session) {
    std::size_t seen = 0;
    for (std::size_t at = 0; at < honest.fetched.size();) {
      Require(honest.fetched.size() - at >= 5 && honest.fetched.compare(at, 2, "\x17\x24") == 0,
              "a din's body is no run of whole frames");
      const auto type = static_cast<std::uint8_t>(honest.fetched[at + 2]);
      const std::size_t length = static_cast<std::uint8_t>(honest.fetched[at + 3]) |
                                 static_cast<std::size_t>(static_cast<std::uint8_t>(honest.fetched[at + 4])) << 8;
      Require(honest.fetched.size() - at - 5 >= length, "a din's body ends inside a frame");
      const std::string_view body(honest.fetched.data() + at + 5, length);
      at += 5 + length;
      if (type != kTunnelFuzzDataType) continue;
      Require(body.size() >= 4 && NumberOf(body) == seen, "the session's data fetched twice or out of order");
      Require(seen < honest.sent.size() && body == honest.sent[seen], "the session's data fetched altered");
      ++seen;
    }
    for (std::size_t i = seen; i < honestSends.size(); ++i) {
      Require(!(*completions)[honestSends[i]].written, "a send reported written was never fetched");
    }
    std::vector<std::string> expected;
    std::size_t answered = 0;
    for (std::size_t i = 0; i < honest.posted.size(); ++i) {
      expected.insert(expected.end(), honest.posted[i].begin(), honest.posted[i].end());
      if (i < honest.doutsOk) answered = expected.size();
    }
    const auto found = delivered->bodies.find(session);
    const std::vector<std::string> none;
    const std::vector<std::string>& got = found == delivered->bodies.end() ? none : found->second;
    Require(got.size() <= expected.size() && std::equal(got.begin(), got.end(), expected.begin()),
            "the posted data reached the session twice, out of order or altered");
    Require(got.size() >= answered, "a dout answered 200 did not reach the session");
  }
};

}  // namespace

}  // namespace oxfuzz::http_tunnel_server_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace oxfuzz::http_tunnel_server_fuzz;
  return oxfuzz::RunQuietly(0, [&] {
    TunnelFuzzWorld world;
    oxasiolib::RemoteSessionFactory::SetHook(
        [&world](const std::shared_ptr<oxasiolib::IConnection>& connection, int,
                 const oxasiolib::ConnectCallbacks& callbacks,
                 std::optional<int>) -> std::shared_ptr<oxasiolib::IRemoteSession> {
          std::shared_ptr<oxasiolib::RemoteSession> session;
          oxasiolib::RemoteSession::CreateRemoteSession(
              connection, callbacks, session,
              oxasiolib::RemoteSession::Environment{&world.io, world.clock->Factory()});
          world.sessions.push_back(session);
          return session;
        });
    for (int i = 0; i < 2; ++i) world.Connect();
    world.honest.din = world.Connect();
    world.honest.dout = world.Connect();
    world.Poll();
    world.honest.pending = TunnelFuzzHonest::Asked::kOpen;
    world.Deliver(world.honest.din, "GET /din.aspx?s=0&p=" + std::to_string(HttpCarrier::kFirstPacketId + 1) +
                                        " HTTP/1.1\r\n\r\n");
    world.Poll();
    world.ReadHonest(false);
    oxasiolib::IRemoteSession* const honestSession = world.HonestSession().get();
    oxfuzz::KindRecords records(data, size);
    for (int n = 0; n < kTunnelFuzzMaxRecords; ++n) {
      const std::optional<oxfuzz::KindRecord> record = records.Next();
      if (!record) break;
      switch (record->kind % 8) {
        case 0:
        case 1: {
          std::string bytes(reinterpret_cast<const char*>(record->bytes), record->length);
          if (auto session = world.connections[0]->GetRemoteSession()) {
            const std::string number = std::to_string(session->GetSessionID().first);
            for (std::size_t at = 0; (at = bytes.find("@S", at)) != std::string::npos; at += number.size()) {
              bytes.replace(at, 2, number);
            }
          }
          world.Deliver(world.connections[record->kind % 8], bytes);
          break;
        }
        case 2: {
          auto session = world.connections[0]->GetRemoteSession();
          if (!session) break;
          std::string body(reinterpret_cast<const char*>(record->bytes), std::min<std::size_t>(record->length, 32768));
          body.resize(std::min<std::size_t>(record->length, 32768));
          world.Send(session, body);
          break;
        }
        case 3:
          world.clock->Advance(boost::posix_time::seconds(record->length == 0 ? 1 : record->bytes[0]));
          break;
        case 4:
          for (auto& connection : world.connections) {
            connection->SetStalling(record->length != 0 && (record->bytes[0] & 1) != 0);
          }
          break;
        case 5:
          world.HonestSend(record->bytes, record->length);
          break;
        case 6:
          world.HonestDin(record->bytes, record->length);
          break;
        default:
          world.HonestDout(record->bytes, record->length);
          break;
      }
      world.Poll();
      world.CheckBounds();
      world.ReadHonest(false);
    }
    // The end: connections closed, sessions ended, every wait run out.
    for (auto& connection : world.connections) connection->Close(false);
    world.Poll();
    for (auto& session : world.sessions) session->EndLiveCarriers(true);
    for (int i = 0; i < 8; ++i) {
      world.Poll();
      world.clock->Advance(boost::posix_time::seconds(120));
    }
    world.Poll();
    for (const auto& completion : *world.completions) oxfuzz::Check(completion.runs == 1);
    for (const auto& connection : world.connections) {
      std::size_t at = 0;
      if (connection != world.honest.din && connection != world.honest.dout) ReadAnswers(connection->Written(), at, true);
    }
    world.ReadHonest(true);
    world.CheckHonest(honestSession);
    oxfuzz::Check(oxasiolib::RemoteSessionManager::GetRemoteSessionCount() == 0);
    oxasiolib::RemoteSessionFactory::SetHook({});
    world.connections.clear();
    world.sessions.clear();
    world.Poll();
  });
}
