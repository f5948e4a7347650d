/*
 * Plays the client of an HTTP tunnel over several blocking connections, each named by the index
 * Connect returns. Din, Dout and DoutByGet only build request text, which Send writes. The waiting
 * methods hand waiter_ a condition that calls Drain, which moves arrived bytes into the
 * connection's received buffer; NextAnswer and OpenFastSession then cut their answers from its
 * front, so bytes left over serve the next call.
 */
#include "tests/peers/http/TunnelClientPeer.h"

#include <boost/asio/write.hpp>

#include <utility>

namespace oxtest::peers {

namespace {

// Base64 with the standard alphabet and "=" padding, the peer's own.
std::string TunnelPeerBase64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  std::size_t i = 0;
  // Written as i + 2 < size() because size() - 2 would wrap around for an empty string.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    text += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    text += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    // Two bytes left give three characters and one "=": 0x17 0x24 becomes "FyQ=".
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    text += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return text;
}

std::uint32_t TunnelPeerDigits(const std::string& text) {
  // Only eight decimal digits count, and 0 stands for anything else: "00001234" gives 1234, "1234"
  // gives 0. Eight digits fit 32 bits.
  if (text.size() != 8) return 0;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

}  // namespace

struct TunnelClientPeer::Connection {
  explicit Connection(boost::asio::io_context& io) : socket(io) {}
  boost::asio::ip::tcp::socket socket;
  std::string received;
  bool closed = false;
};

int TunnelClientPeer::Answer::Status() const {
  const std::size_t blank = head.find(' ');
  // Makes sure three characters follow the blank: in "HTTP/1.1 200 OK" it is at 8 and the code at
  // 9 to 11.
  if (blank == std::string::npos || head.size() < blank + 4) return 0;
  return std::atoi(head.substr(blank + 1, 3).c_str());
}

std::optional<std::string> TunnelClientPeer::Answer::Header(const std::string& name) const {
  // The line end in front keeps the name from matching the tail of a longer one. Case and the
  // single space must match exactly.
  const std::string key = "\r\n" + name + ": ";
  const std::size_t at = head.find(key);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t from = at + key.size();
  return head.substr(from, head.find("\r\n", from) - from);
}

TunnelClientPeer::TunnelClientPeer(boost::asio::io_context& io, boost::asio::ip::tcp::endpoint server, Waiter waiter)
    : io_(io), server_(std::move(server)), waiter_(std::move(waiter)) {}

TunnelClientPeer::~TunnelClientPeer() = default;

std::size_t TunnelClientPeer::Connect(int receiveBuffer) {
  auto connection = std::make_unique<Connection>(io_);
  connection->socket.open(server_.protocol());
  // Set between open and connect, because TCP settles its window scaling during the handshake.
  if (receiveBuffer > 0) connection->socket.set_option(boost::asio::socket_base::receive_buffer_size(receiveBuffer));
  connection->socket.connect(server_);  // the listen queue takes it before the accept
  connections_.push_back(std::move(connection));
  return connections_.size() - 1;
}

boost::asio::ip::tcp::socket& TunnelClientPeer::Socket(std::size_t connection) {
  return connections_.at(connection)->socket;
}

void TunnelClientPeer::Send(std::size_t connection, const std::string& bytes) {
  auto& socket = connections_.at(connection)->socket;
  // Drain leaves the socket non-blocking, and a write in that mode could fail with would_block
  // halfway.
  socket.non_blocking(false);
  boost::asio::write(socket, boost::asio::buffer(bytes));
}

void TunnelClientPeer::Close(std::size_t connection) {
  boost::system::error_code ec;
  connections_.at(connection)->socket.close(ec);
  // Stops Drain from reading the closed socket; bytes received before stay available.
  connections_.at(connection)->closed = true;
}

std::string& TunnelClientPeer::Received(std::size_t connection) { return connections_.at(connection)->received; }

bool TunnelClientPeer::IsClosed(std::size_t connection) const { return connections_.at(connection)->closed; }

void TunnelClientPeer::Drain(std::size_t index) {
  Connection& connection = *connections_.at(index);
  boost::system::error_code ec;
  connection.socket.non_blocking(true, ec);
  char bytes[65536];
  while (!connection.closed) {
    const std::size_t n = connection.socket.read_some(boost::asio::buffer(bytes), ec);
    if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) return;
    // The end of the stream counts as an error here too, and what was read before it is kept.
    if (ec) {
      connection.closed = true;
      return;
    }
    connection.received.append(bytes, n);
  }
}

bool TunnelClientPeer::WaitBytes(std::size_t connection, std::size_t n) {
  waiter_([&] {
    Drain(connection);
    return Received(connection).size() >= n || IsClosed(connection);
  });
  // The size decides, not the waiter's result, since a close also ends the wait.
  return Received(connection).size() >= n;
}

bool TunnelClientPeer::WaitClosed(std::size_t connection) {
  return waiter_([&] {
    Drain(connection);
    return IsClosed(connection);
  });
}

std::optional<TunnelClientPeer::Answer> TunnelClientPeer::NextAnswer(std::size_t connection) {
  std::optional<Answer> answer;
  waiter_([&] {
    if (answer) return true;  // asked once more at the end
    Drain(connection);
    std::string& received = Received(connection);
    const std::size_t end = received.find("\r\n\r\n");
    if (end == std::string::npos) return IsClosed(connection);
    Answer made{received.substr(0, end + 4), std::string()};
    const std::optional<std::string> length = made.Header("Content-length");
    const std::size_t announced = length ? std::stoul(*length) : 0;
    // Nothing is erased for an incomplete answer, so after a close its bytes are still in
    // Received() while the result is empty.
    if (received.size() < made.head.size() + announced) return IsClosed(connection);
    made.body = received.substr(made.head.size(), announced);
    // Removes just this answer: with 120 bytes received, a head of 80 and a body of 10, 30 stay.
    received.erase(0, made.head.size() + announced);
    answer = std::move(made);
    return true;
  });
  return answer;
}

std::string TunnelClientPeer::Din(std::uint32_t session, std::uint32_t packet, bool fast, const std::string& version,
                                  const std::string& headers) {
  // Session 0 is written as eight zeros, other numbers without padding. Each line in "headers"
  // needs its own line end, as the last one here closes the head.
  return "GET /din.aspx?s=" + (session == 0 ? std::string("00000000") : std::to_string(session)) +
         (fast ? "&m=fast" : "") + "&id=1234567&client=Wendrake&p=" + std::to_string(packet) + " HTTP/" + version +
         "\r\n" + headers + "\r\n";
}

std::string TunnelClientPeer::Dout(std::uint32_t session, std::uint32_t packet, const std::string& body,
                                   std::optional<std::size_t> announced, bool fast) {
  // "announced" may differ from the body's size: 100 with a body of 10 leaves 90 bytes for later
  // Send calls.
  return "POST /dout.aspx?s=" + std::to_string(session) + (fast ? "&m=fast" : "") + "&id=1234567&client=Wendrake&p=" +
         std::to_string(packet) + " HTTP/1.1\r\nContent-Type: application/octet-stream\r\nContent-length: " +
         std::to_string(announced.value_or(body.size())) + "\r\n\r\n" + body;
}

std::string TunnelClientPeer::DoutByGet(std::uint32_t session, std::uint32_t packet, const std::string& bytes) {
  std::string data = TunnelPeerBase64(bytes);
  // The search goes on at the replacement, which holds no "=", so the loop ends: "FyQ=" becomes
  // "FyQ%3D".
  for (std::size_t at = 0; (at = data.find('=', at)) != std::string::npos;) data.replace(at, 1, "%3D");
  return "GET /dout.aspx?s=" + std::to_string(session) + "&p=" + std::to_string(packet) + "&data=" + data +
         " HTTP/1.1\r\n\r\n";
}

std::uint32_t TunnelClientPeer::OpenSession(std::size_t connection, std::uint32_t packet, const std::string& query) {
  std::string request = Din(0, packet);
  // Goes to the end of the target, so the query must bring its own "&".
  if (!query.empty()) request.insert(request.find(" HTTP/"), query);
  Send(connection, request);
  const std::optional<Answer> answer = NextAnswer(connection);
  if (!answer || answer->Status() != 200 || answer->body.size() != 10 || answer->body.compare(0, 2, "\x17\x24") != 0) {
    return 0;
  }
  return TunnelPeerDigits(answer->body.substr(2));
}

// Does not use NextAnswer, which would wait for the whole announced body. 14 bytes are enough
// here: two fixed ones, "fast" and eight digits. The announced length goes to the caller, and
// later body bytes stay in Received().
std::optional<TunnelClientPeer::FastOpening> TunnelClientPeer::OpenFastSession(std::size_t connection) {
  Send(connection, Din(0, kFirstPacket, true));
  std::size_t end = std::string::npos;
  waiter_([&] {
    Drain(connection);
    end = Received(connection).find("\r\n\r\n");
    return (end != std::string::npos && Received(connection).size() >= end + 4 + 14) || IsClosed(connection);
  });
  std::string& received = Received(connection);
  if (end == std::string::npos || received.size() < end + 4 + 14) return std::nullopt;
  Answer head{received.substr(0, end + 4), std::string()};
  const std::string body = received.substr(end + 4, 14);
  received.erase(0, end + 4 + 14);
  // The literal is split because "\x24f" would be read as one longer hex escape.
  if (head.Status() != 200 || body.compare(0, 6, "\x17\x24" "fast") != 0) return std::nullopt;
  const std::optional<std::string> length = head.Header("Content-length");
  return FastOpening{length ? std::stoul(*length) : 0, TunnelPeerDigits(body.substr(6))};
}

}  // namespace oxtest::peers
