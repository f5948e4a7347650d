/*
 * Plays one end of a UDP conversation on an io_context thread of its own. Calls from a test are
 * posted to that thread and waited for, so the numbering and the timer change there alone; the
 * mutex lets HighestInOrder read from other threads. An incoming datagram passes the intercept,
 * the connection number check and then the numbering, which sends a resend request after a jump
 * and then an acknowledgement. A timer repeats the request until no gap is left.
 */
#include "tests/peers/udp/UdpDatagramPeer.h"

#include "tests/peers/wire/WireFrames.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <future>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::peers {
namespace {

constexpr std::uint8_t kUdpPeerHeartbeat = 108;
constexpr std::uint16_t kUdpPeerV1Magic = 0x2417;
constexpr std::uint32_t kUdpPeerPlcHeaderSize = 11;

}  // namespace

// Port 0 lets the system pick a free port for each socket. The work guard keeps run() from
// returning while nothing is pending.
UdpDatagramPeer::UdpDatagramPeer(const LoopbackBlock& block, FrameLog& log, const Options& options)
    : options_(options),
      log_(log),
      work_(boost::asio::make_work_guard(io_)),
      main_(io_, Endpoint(block.Address(options.host), 0)),
      second_(io_, Endpoint(block.Address(options.host), 0)),
      reask_(io_) {
  // Armed before the thread starts, so main_ is not used from two threads at once.
  Receive();
  thread_ = std::thread([this]() { io_.run(); });
}

UdpDatagramPeer::~UdpDatagramPeer() {
  // Must come before io_.stop(): OnThread waits for its operation, and a stopped io_context would
  // never run it.
  OnThread([this]() {
    boost::system::error_code ignored;
    reask_.cancel();
    main_.close(ignored);
    second_.close(ignored);
  });
  work_.reset();
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

// The lambda may hold references to this frame because the caller blocks until the operation has
// run. Called on the peer's own thread it would wait for itself forever, so an intercept uses the
// OnThread variants of the public methods instead.
template <class Operation>
void UdpDatagramPeer::OnThread(Operation operation) {
  std::promise<void> done;
  boost::asio::post(io_, [&operation, &done]() {
    operation();
    done.set_value();
  });
  done.get_future().wait();
}

void UdpDatagramPeer::SetDevice(const Endpoint& device, std::uint16_t deviceNumber) {
  OnThread([this, device, deviceNumber]() { SetDeviceOnThread(device, deviceNumber); });
}

void UdpDatagramPeer::SetDeviceOnThread(const Endpoint& device, std::uint16_t deviceNumber) {
  device_ = device;
  deviceNumber_ = deviceNumber;
}

void UdpDatagramPeer::SendUnnumberedOnThread(const WireOctets& frame, bool fromSecondPort) {
  WireUdpHeader header;
  header.connectionNumber = options_.ownNumber;
  header.flags = kWireUdpFirstPart | kWireUdpLastPart | kWireUdpUnnumbered;
  Send(header, frame, fromSecondPort);
}

void UdpDatagramPeer::SendNumbered(const WireOctets& frame) {
  OnThread([this, frame]() {
    WireUdpHeader header;
    // Counted up first, so the first numbered datagram carries 1. Reading inOrder_ needs no lock
    // here, as this is the thread that writes it.
    header.packetNumber = ++nextOwn_;
    header.ackNumber = inOrder_;
    header.connectionNumber = options_.ownNumber;
    header.flags = kWireUdpFirstPart | kWireUdpLastPart | kWireUdpNumbered;
    Send(header, frame);
  });
}

void UdpDatagramPeer::SendUnnumbered(const WireOctets& frame) {
  OnThread([this, frame]() {
    WireUdpHeader header;
    header.connectionNumber = options_.ownNumber;
    header.flags = kWireUdpFirstPart | kWireUdpLastPart | kWireUdpUnnumbered;
    Send(header, frame);
  });
}

void UdpDatagramPeer::SendHeartbeat() {
  OnThread([this]() {
    WireUdpHeader header;
    header.connectionNumber = options_.ownNumber;
    header.flags = kWireUdpFirstPart | kWireUdpLastPart | kWireUdpUnnumbered;
    Send(header, WireFrameV1(kUdpPeerHeartbeat));
  });
}

void UdpDatagramPeer::SendUndecodable(bool fromSecondPort) {
  OnThread([this, fromSecondPort]() {
    WireUdpHeader header;
    header.connectionNumber = options_.ownNumber;
    header.flags = kWireUdpFirstPart | kWireUdpLastPart | kWireUdpUnnumbered;
    // A heartbeat frame that claims nine bytes of body and has none.
    const WireOctets cut = {0x17, 0x24, kUdpPeerHeartbeat, 9, 0};
    SendRaw(WirePlcDatagram(header, cut), fromSecondPort);
    log_.Note(std::string("udp peer: undecodable datagram sent") + (fromSecondPort ? " from the second port" : ""));
  });
}

std::uint32_t UdpDatagramPeer::HighestInOrder() const {
  std::lock_guard lock(mutex_);
  return inOrder_;
}

void UdpDatagramPeer::Send(const WireUdpHeader& header, const WireOctets& frame, bool fromSecondPort) {
  SendRaw(WirePlcDatagram(header, frame), fromSecondPort);
}

// Failures go to the log through the error code instead of throwing on the peer's thread. A sent
// datagram is read back with the decoder used for received ones, and one that cannot be read back
// leaves no record.
void UdpDatagramPeer::SendRaw(const WireOctets& datagram, bool fromSecondPort) {
  boost::system::error_code ec;
  (fromSecondPort ? second_ : main_).send_to(boost::asio::buffer(datagram), device_, 0, ec);
  if (ec) {
    log_.Note("udp peer: send failed: " + ec.message());
    return;
  }
  if (const std::optional<WireUdpDatagram> read = ReadWirePlcDatagram(datagram)) {
    Record(FrameDirection::Out, fromSecondPort ? 2 : 1, *read);
  }
}

void UdpDatagramPeer::Record(FrameDirection direction, std::uint64_t connection, const WireUdpDatagram& datagram) {
  FrameRecord record;
  record.connection = connection;
  record.direction = direction;
  // With this magic IsV2() is false, so the log's text line shows type and length only; the packet
  // number, acknowledgement and flags are found in the record itself.
  record.header.magic = kUdpPeerV1Magic;
  record.header.commandType = datagram.type;
  record.header.length = static_cast<std::uint32_t>(datagram.body.size());
  record.header.commandNumber = datagram.header.packetNumber;
  record.header.ackNumber = datagram.header.ackNumber;
  record.header.flags = datagram.header.flags;
  // The datagram's own header (PLC, 11 bytes): a datagram's record tells
  // itself apart from a stream's frame in a shared log.
  record.header.headerSize = kUdpPeerPlcHeaderSize;
  record.body = datagram.body;
  log_.Record(std::move(record));
}

// One receive is outstanding at a time: received_ and sender_ are reused, so the next one is armed
// only after OnDatagram has finished with them.
void UdpDatagramPeer::Receive() {
  main_.async_receive_from(boost::asio::buffer(received_), sender_,
                           [this](const boost::system::error_code& ec, std::size_t size) {
                             if (ec) return;  // closed
                             OnDatagram(size);
                             Receive();
                           });
}

void UdpDatagramPeer::OnDatagram(std::size_t size) {
  const WireOctets bytes(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(size));
  const std::optional<WireUdpDatagram> datagram = ReadWirePlcDatagram(bytes);
  if (!datagram) {
    log_.Note("udp peer: unreadable datagram of " + std::to_string(size) + " bytes");
    return;
  }
  // Runs before the connection number check, so an intercept can learn the device from its first
  // datagram and call SetDeviceOnThread. A datagram it takes is recorded but neither acknowledged
  // nor counted in inOrder_.
  if (options_.intercept && options_.intercept(*datagram, sender_)) {
    Record(FrameDirection::In, 1, *datagram);
    return;
  }
  if (datagram->header.connectionNumber != deviceNumber_) {
    log_.Note("udp peer: datagram with connection number " + std::to_string(datagram->header.connectionNumber));
    return;
  }
  Record(FrameDirection::In, 1, *datagram);
  WireUdpHeader reply;
  reply.connectionNumber = options_.ownNumber;
  reply.flags = kWireUdpFirstPart | kWireUdpLastPart | kWireUdpUnnumbered;
  // Heartbeats end here whatever their flags, so they never move the numbering.
  if (datagram->type == kUdpPeerHeartbeat) {
    if (options_.answerHeartbeats) Send(reply, WireFrameV1(kUdpPeerHeartbeat));
    return;
  }
  // Numbers start at 1; an inOrder_ of 0 means nothing has arrived yet.
  if ((datagram->header.flags & kWireUdpNumbered) == 0 || datagram->header.packetNumber == 0) return;
  const std::uint32_t n = datagram->header.packetNumber;
  bool jumped = false;
  {
    std::lock_guard lock(mutex_);
    // Closing a gap also takes in what was held beyond it: with inOrder_ 3 and 5 and 6 held, 4
    // moves inOrder_ to 6. A duplicate changes nothing here but is still acknowledged below.
    if (n == inOrder_ + 1) {
      inOrder_ = n;
      while (ahead_.erase(inOrder_ + 1) != 0) ++inOrder_;
    } else if (n > inOrder_ + 1 && ahead_.emplace(n, true).second) {
      // Only a new gap asks at once. With highest_ 5, number 6 adds none, while 8 leaves 7 missing
      // and asks.
      jumped = n > highest_ + 1;
    }
  }
  // Raised after the comparison above, which would otherwise never see a jump.
  highest_ = std::max(highest_, n);
  if (jumped) AskForMissing();
  WireAck ack;
  // Takes the mutex itself, as AskForMissing does, so both are called after the block above has
  // released it.
  ack.ackNumber = HighestInOrder();
  ack.highestSent = nextOwn_;
  Send(reply, WireFrameV1(static_cast<std::uint8_t>(kWireUdpAckPackets), WireAckBody(ack)));
}

void UdpDatagramPeer::AskForMissing() {
  constexpr std::size_t kMaxRanges = 32;
  std::vector<WireRange> missing;
  {
    std::lock_guard lock(mutex_);
    // Walks the held numbers in ascending order and collects the holes between them. With inOrder_
    // 3 and 5, 6 and 9 held, the ranges are 4-4 and 7-8; version 1 asks for 4-4 alone. Ranges past
    // kMaxRanges wait for a later ask.
    std::uint32_t next = inOrder_ + 1;
    for (const auto& [held, unused] : ahead_) {
      if (held > next && missing.size() < kMaxRanges) missing.emplace_back(next, held - 1);
      next = held + 1;
    }
  }
  // Ends the repetition: with no gap left the timer is not armed again.
  if (missing.empty()) return;
  WireUdpHeader header;
  header.connectionNumber = options_.ownNumber;
  header.flags = kWireUdpFirstPart | kWireUdpLastPart | kWireUdpUnnumbered;
  const WireOctets request = options_.version2 ? WireResendBatchBody(missing)
                                               : WireResendSingleBody(missing[0].first, missing[0].second);
  Send(header, WireFrameV1(static_cast<std::uint8_t>(kWireUdpResendPackets), request));
  // A jump during a pending wait sends its request but leaves the timer alone. Setting a new
  // expiry would cancel that wait, and its handler would clear reaskArmed_ while the new wait was
  // still running.
  if (reaskArmed_) return;
  reaskArmed_ = true;
  reask_.expires_after(kReaskInterval);
  reask_.async_wait([this](const boost::system::error_code& ec) {
    // Cleared before AskForMissing, which could not arm the next wait otherwise. A cancelled wait
    // asks no more.
    reaskArmed_ = false;
    if (!ec) AskForMissing();
  });
}

}  // namespace oxtest::peers
