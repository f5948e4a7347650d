/*
 * Takes master pings on one loopback UDP socket, answers each valid one, and remembers which
 * endpoint it came from. The constructor binds, arms the first receive and only then starts the
 * thread; from there each completion handles one datagram and arms the next receive, so
 * `received_` and `sender_` stay untouched while a datagram is worked on. Callers on other threads
 * share `records_` and `answered_` with the handler, under `mutex_`.
 */
#include "tests/peers/udp/PingDestinationPeer.h"

#include "tests/peers/wire/WireDatagram.h"
#include "tests/peers/wire/WireFrames.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstddef>
#include <future>
#include <string>
#include <vector>

namespace oxtest::peers {
namespace {

constexpr std::uint8_t kPingDestinationPingType = 71;
constexpr std::size_t kPingDestinationRecordSize = 80;
constexpr std::uint8_t kPingDestinationMasterPing1 = 1;
constexpr std::uint8_t kPingDestinationMasterPing2 = 2;
constexpr std::uint8_t kPingDestinationPingOk = 3;

// Reads four bytes, lowest first: 10 27 00 00 (hex) gives 10,000. It checks no bounds;
// OnDatagram's 80-byte minimum covers the offsets it passes.
std::uint32_t PingDestinationWord(const WireOctets& body, std::size_t at) {
  return static_cast<std::uint32_t>(body[at]) | (static_cast<std::uint32_t>(body[at + 1]) << 8) |
         (static_cast<std::uint32_t>(body[at + 2]) << 16) | (static_cast<std::uint32_t>(body[at + 3]) << 24);
}

void PingDestinationPut16(WireOctets& body, std::size_t at, std::uint16_t value) {
  body[at] = static_cast<std::uint8_t>(value);
  body[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

PingDestinationPeer::PingDestinationPeer(const LoopbackBlock& block, std::uint8_t host, Values values)
    : values_(values), work_(boost::asio::make_work_guard(io_)), socket_(io_) {
  boost::system::error_code error;
  const Endpoint endpoint(block.Address(host), kPort);
  socket_.open(endpoint.protocol(), error);
  if (!error) socket_.bind(endpoint, error);
  // If open or bind fails, no receive is armed, but the thread starts all the same, because the
  // destructor needs it to run the posted close.
  if (!error) {
    listening_ = true;
    endpoint_ = socket_.local_endpoint(error);
    Receive();
  }
  thread_ = std::thread([this]() { io_.run(); });
}

PingDestinationPeer::~PingDestinationPeer() {
  std::promise<void> closed;
  boost::asio::post(io_, [this, &closed]() {
    boost::system::error_code ignored;
    socket_.close(ignored);
    closed.set_value();
  });
  // The wait has to come before io_.stop(): a stopped context might never run the posted close,
  // and the wait would not end.
  closed.get_future().wait();
  work_.reset();
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

std::optional<PingDestinationPeer::Endpoint> PingDestinationPeer::Seen(std::uint32_t clientId,
                                                                       std::uint32_t connectionId) const {
  std::lock_guard lock(mutex_);
  // Searched from the newest end, so a client that pinged again from another port is found at its
  // latest endpoint.
  for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
    if (it->clientId == clientId && it->connectionId == connectionId) return it->seen;
  }
  return std::nullopt;
}

std::uint64_t PingDestinationPeer::Answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

void PingDestinationPeer::Receive() {
  socket_.async_receive_from(boost::asio::buffer(received_), sender_,
                             [this](const boost::system::error_code& error, std::size_t size) {
                               if (error == boost::asio::error::operation_aborted || !socket_.is_open()) return;
                               if (!error) OnDatagram(size);
                               Receive();
                             });
}

void PingDestinationPeer::OnDatagram(std::size_t size) {
  const WireOctets bytes(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(size));
  // Either header form; the answer goes back in the same one.
  std::optional<WireUdpDatagram> datagram = ReadWireLegacyDatagram(bytes);
  // The second reading also covers a PLC datagram whose bytes happen to parse as a legacy one of
  // another type.
  if (!datagram || datagram->type != kPingDestinationPingType) datagram = ReadWirePlcDatagram(bytes);
  if (!datagram || datagram->type != kPingDestinationPingType || datagram->body.size() < kPingDestinationRecordSize) {
    return;
  }
  const std::uint8_t kind = datagram->body[0];
  if (kind != kPingDestinationMasterPing1 && kind != kPingDestinationMasterPing2) return;
  {
    // Recorded before the answer goes out, so a test that has received its ping OK finds the ping
    // in Seen() and Answered().
    std::lock_guard lock(mutex_);
    records_.push_back(
        Record{PingDestinationWord(datagram->body, 4), PingDestinationWord(datagram->body, 8), sender_});
    if (records_.size() > kMaxRecords) records_.pop_front();
    ++answered_;
  }
  WireOctets answer(kPingDestinationRecordSize, 0);
  answer[0] = kPingDestinationPingOk;
  PingDestinationPut16(answer, 2, values_.value2);
  const std::string address = sender_.address().to_string();
  std::copy_n(address.begin(), std::min<std::size_t>(address.size(), 15), answer.begin() + 12);
  PingDestinationPut16(answer, 28, sender_.port());
  answer[68] = values_.byte1;
  answer[69] = values_.byte2;
  PingDestinationPut16(answer, 70, values_.value1);
  const WireOctets frame = WireFrameV1(kPingDestinationPingType, answer);
  WireUdpHeader header;
  header.flags = 0;
  const WireOctets out = datagram->legacy ? WireLegacyDatagram(0, frame) : WirePlcDatagram(header, frame);
  boost::system::error_code ignored;
  socket_.send_to(boost::asio::buffer(out), sender_, 0, ignored);
}

}  // namespace oxtest::peers
