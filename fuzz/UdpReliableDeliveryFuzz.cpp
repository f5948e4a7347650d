// Reliable UDP end to end: the device's UDP carrier on a connection with the
// version-2 controls sends data commands of known payloads to a second such
// connection and carrier, over a link the input runs: it delivers, repeats,
// reorders and drops the datagrams of both directions, lets the clock run,
// and forges acknowledgements to the sender for numbers it has not sent yet.
// Then the link turns honest (everything in flight delivered in order, the
// clock running) until the sender has nothing left to resend.
//
// Findings: a payload delivered twice, out of order, or with other bytes than
// were sent; a payload missing at the end while neither connection ended
// (the sender resends on the acknowledgements, so everything arrives); an
// acknowledgement (a datagram's acknowledgement number or a
// CMD_UDP_ACKPACKETS) of a number the receiver did not receive, or of one
// below a number it did not receive; a command's acknowledgement handler run
// before the receiver received its datagram (so no acknowledgement completes
// a datagram that was never sent, nor one lost on the way); a handler run
// twice; an escaping exception.
//
// The datagrams are read with the peer kit's own reader, not the product's.
//
// Input: a byte of command count (1 to 24), one length byte per command (its
// payload, a pattern of the command's index), then steps of an operation
// byte and an argument byte, by the operation modulo 8:
//   0 the next command is sent
//   1 the sender's datagram at (argument modulo the datagrams in flight)
//     arrives; 2 it arrives and stays in flight (a repeat); 3 it is lost
//   4 the receiver's datagram there arrives (bit 7 of the argument: it stays
//     in flight); 5 it is lost
//   6 the clock moves on ((argument modulo 64 + 1) x 5 ms)
//   7 the sender gets an acknowledgement of its highest number sent + 1 +
//     (argument modulo 16), as the receiver's datagram

#include "fuzz/FuzzSupport.h"
#include "platform/Clock.h"
#include "support/ManualClock.h"
#include "tests/peers/wire/WireDatagram.h"
#include "tests/peers/wire/WireFrames.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/udp/ScriptedUdpSocket.h"
#include "transport/carrier/CarrierFactory.h"
#include "transport/udp/CUdpConnection.h"
#include "transport/udp/PacketFlowControlBase.h"
#include "transport/udp/UdpCarrier.h"
#include "transport/udp/UdpTransmissionControl.h"

#include "core/commands/CCommand.h"
#include "platform/LittleEndian.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace oxfuzz::udp_reliable_delivery_fuzz {

namespace {

using Bytes = oxtest::udptest::ScriptedUdpSocket::Bytes;
using Endpoint = oxasiolib::IUdpSocket::Endpoint;

constexpr std::size_t kMostCommands = 24;
constexpr std::size_t kMostSteps = 400;
constexpr int kHonestRounds = 4000;
constexpr std::uint32_t kStreamId = 9;

// The platform clock is a manual one while an input runs (the heartbeat
// reads the millisecond tick); the timer clock moves it along.
class PlatformClockScope {
 public:
  PlatformClockScope() : previous_(oxplatform::SetClock(std::make_shared<oxplatform::ManualClock>())) {}
  ~PlatformClockScope() { oxplatform::SetClock(previous_); }

 private:
  std::shared_ptr<const oxplatform::IClock> previous_;
};

void Poll(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

// Command i: a CMD_DATA_STREAM of one stream numbered i + 1, with `length`
// bytes of a pattern of i behind its header.
oxhelper::CCommand DataCommand(std::uint32_t index, std::size_t length) {
  std::vector<std::uint8_t> body(12 + length);
  oxplatform::PutUInt16LE(body.data(), 12);
  oxplatform::PutUInt16LE(body.data() + 2, 0);
  oxplatform::PutUInt32LE(body.data() + 4, index + 1);
  oxplatform::PutUInt32LE(body.data() + 8, kStreamId);
  for (std::size_t j = 0; j < length; ++j) body[12 + j] = static_cast<std::uint8_t>(index * 37 + j);
  return oxhelper::CCommand(107, body.data(), static_cast<std::uint32_t>(body.size()));
}

struct End {
  std::shared_ptr<oxtest::transporttest::RecordingRemoteSession> session;
  std::shared_ptr<oxasiolib::CUdpConnection> connection;
  std::shared_ptr<oxasiolib::Carrier> carrier;
  oxtest::udptest::ScriptedUdpSocket* socket = nullptr;
  Endpoint at;
  // What it sent and what is still on the way to the other end.
  std::deque<Bytes> inFlight;
};

class Link {
 public:
  explicit Link(const std::vector<std::size_t>& lengths) : lengths_(lengths) {
    a_.at = Endpoint(boost::asio::ip::make_address("127.0.0.1"), 47001);
    b_.at = Endpoint(boost::asio::ip::make_address("127.0.0.1"), 47002);
    for (End* end : {&a_, &b_}) {
      end->session = std::make_shared<oxtest::transporttest::RecordingRemoteSession>(io_, end == &a_ ? 1 : 2);
      end->connection = oxtest::udptest::MakeScriptedConnection(io_, clock_->Factory(), end->socket);
      end->connection->SwitchTransmissionControl(1);
    }
    a_.socket->RemoteEndpoint() = b_.at;
    b_.socket->RemoteEndpoint() = a_.at;
    a_.connection->SetPartnerConnectionNumber(b_.connection->GetConnectionNumber());
    b_.connection->SetPartnerConnectionNumber(a_.connection->GetConnectionNumber());
    a_.socket->onSend = [this](const Bytes& bytes) { SentByA(bytes); };
    b_.socket->onSend = [this](const Bytes& bytes) { SentByB(bytes); };
    for (End* end : {&a_, &b_}) {
      end->connection->ApplyRemoteEndpoint();
      end->carrier = oxasiolib::CarrierFactory::CreateCarrier(end->connection, end->session, 0,
                                                              oxhelper::CarrierType::UdpToPartner, true,
                                                              clock_->Factory());
      end->connection->setRemoteSession(end->carrier);
      end->connection->StartRead();
    }
    Poll(io_);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link() {
    for (End* end : {&a_, &b_}) end->connection->Close(false);
    Poll(io_);
    for (End* end : {&a_, &b_}) {
      end->socket->onSend = nullptr;
      end->session->ClearRecords();
    }
    Poll(io_);
  }

  void SendNext() {
    if (sent_ == lengths_.size()) return;
    const std::uint32_t index = static_cast<std::uint32_t>(sent_++);
    a_.carrier->SendCmd(DataCommand(index, lengths_[index]), {}, [this, index](const boost::system::error_code& error) {
      if (error) return;
      // Acknowledged: its datagram reached the receiver, and only once.
      const auto number = numberOf_.find(index);
      Check(number != numberOf_.end() && receivedByB_.count(number->second) == 1);
      Check(acknowledged_.insert(index).second);
    });
    Poll(io_);
  }
  void SendAll() {
    while (sent_ < lengths_.size()) SendNext();
  }

  // The datagram at `at` (modulo those in flight) from the sender / receiver.
  void FromA(std::size_t at, bool arrives, bool stays) { Move(a_, b_, at, arrives, stays); }
  void FromB(std::size_t at, bool arrives, bool stays) { Move(b_, a_, at, arrives, stays); }

  void Advance(int milliseconds) {
    clock_->Advance(boost::posix_time::milliseconds(milliseconds));
    Poll(io_);
  }

  // An acknowledgement the receiver never sent: of numbers past the highest
  // the sender has sent.
  void ForgeAcknowledgement(std::uint32_t ahead) {
    const std::uint32_t highest = a_.connection->GetTransmissionControl().GetFlowControl()->GetHighestSentPacketNumber().GetValue();
    oxtest::peers::WireAck ack;
    ack.ackNumber = highest + ahead;
    oxtest::peers::WireUdpHeader header;
    header.ackNumber = highest + ahead;
    header.connectionNumber = a_.connection->GetPartnerConnectionNumber();
    const Bytes datagram = oxtest::peers::WirePlcDatagram(
        header, oxtest::peers::WireFrameV1(oxtest::peers::kWireUdpAckPackets, oxtest::peers::WireAckBody(ack)));
    if (a_.socket->Inject(datagram, b_.at)) Poll(io_);
  }

  // The link turns honest until the sender holds nothing unacknowledged.
  void RunHonestly() {
    SendAll();
    for (int round = 0; round < kHonestRounds && !Done() && !Ended(); ++round) {
      while (!a_.inFlight.empty()) FromA(0, true, false);
      while (!b_.inFlight.empty()) FromB(0, true, false);
      Advance(10);
    }
  }

  // Every payload arrived, each once and in order, and every command was acknowledged.
  bool Done() const { return b_.session->DeliveredCommands().size() == lengths_.size() && acknowledged_.size() == lengths_.size(); }
  bool Ended() const {
    for (const End* end : {&a_, &b_}) {
      if (end->connection->IsClosing() || end->connection->IsHeartbeatLost() || !end->session->EndedCarriers().empty())
        return true;
    }
    return false;
  }

  // What the receiver's session was given is what was sent, in order, each
  // once, byte for byte: all of it unless a connection ended.
  void CheckDelivered(bool complete) const {
    const auto delivered = b_.session->DeliveredCommands();
    Check(delivered.size() <= sent_);
    for (std::size_t i = 0; i < delivered.size(); ++i) {
      const oxhelper::CCommand expected = DataCommand(static_cast<std::uint32_t>(i), lengths_[i]);
      const oxhelper::CCommand& got = delivered[i].command;
      Check(got.GetCommandType() == expected.GetCommandType() && got.GetLength() == expected.GetLength());
      Check(std::equal(expected.GetData(), expected.GetData() + expected.GetLength(), got.GetData()));
    }
    if (complete) Check(Done());
  }

 private:
  // The sender's datagrams: which command each numbered one carries.
  void SentByA(const Bytes& bytes) {
    a_.inFlight.push_back(bytes);
    const auto datagram = oxtest::peers::ReadWirePlcDatagram(bytes);
    if (!datagram || datagram->type != 107 || datagram->header.packetNumber == 0 || datagram->body.size() < 12) return;
    const std::uint32_t index = oxplatform::GetUInt32LE(datagram->body.data() + 4) - 1;
    Check(index < sent_);
    const auto [it, fresh] = numberOf_.emplace(index, datagram->header.packetNumber);
    Check(fresh || it->second == datagram->header.packetNumber);  // a resend keeps its number
  }
  // The receiver's datagrams acknowledge only what it received, without a gap.
  void SentByB(const Bytes& bytes) {
    b_.inFlight.push_back(bytes);
    const auto datagram = oxtest::peers::ReadWirePlcDatagram(bytes);
    Check(datagram.has_value());
    CheckAcknowledges(datagram->header.ackNumber);
    if (datagram->type == oxtest::peers::kWireUdpAckPackets) {
      const auto ack = oxtest::peers::ReadWireAckBody(datagram->body);
      Check(ack.has_value());
      CheckAcknowledges(ack->ackNumber);
    }
  }
  // Numbers 1 to `number` all received (0 acknowledges nothing).
  void CheckAcknowledges(std::uint32_t number) const {
    const auto through = receivedByB_.upper_bound(number);
    Check(static_cast<std::uint64_t>(std::distance(receivedByB_.begin(), through)) == number);
  }

  void Move(End& from, End& to, std::size_t at, bool arrives, bool stays) {
    if (from.inFlight.empty()) return;
    at %= from.inFlight.size();
    const Bytes datagram = from.inFlight[at];
    if (!stays) from.inFlight.erase(from.inFlight.begin() + static_cast<std::ptrdiff_t>(at));
    if (!arrives) return;
    // A socket that is not reading loses it, as the kernel would.
    if (!to.socket->Inject(datagram, from.at)) return;
    if (&to == &b_) {
      if (const auto read = oxtest::peers::ReadWirePlcDatagram(datagram); read && read->header.packetNumber != 0)
        receivedByB_.insert(read->header.packetNumber);
    }
    Poll(io_);
  }

  const PlatformClockScope platformClock_;
  boost::asio::io_context io_;
  std::shared_ptr<oxtest::ManualClock> clock_ = oxtest::ManualClock::Create();
  const std::vector<std::size_t> lengths_;
  End a_;
  End b_;
  std::size_t sent_ = 0;
  std::map<std::uint32_t, std::uint32_t> numberOf_;
  std::set<std::uint32_t> receivedByB_;
  std::set<std::uint32_t> acknowledged_;
};

void Run(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const std::size_t count = data[0] % kMostCommands + 1;
  if (size < 1 + count) return;
  std::vector<std::size_t> lengths(data + 1, data + 1 + count);
  const std::uint8_t* step = data + 1 + count;
  const std::uint8_t* const end = data + size;
  Link link(lengths);
  for (std::size_t steps = 0; steps < kMostSteps && end - step >= 2; ++steps, step += 2) {
    const std::uint8_t argument = step[1];
    switch (step[0] % 8) {
      case 0: link.SendNext(); break;
      case 1: link.FromA(argument, true, false); break;
      case 2: link.FromA(argument, true, true); break;
      case 3: link.FromA(argument, false, false); break;
      case 4: link.FromB(argument, true, (argument & 0x80) != 0); break;
      case 5: link.FromB(argument, false, false); break;
      case 6: link.Advance((argument % 64 + 1) * 5); break;
      default: link.ForgeAcknowledgement(1 + argument % 16); break;
    }
    link.CheckDelivered(false);
  }
  link.RunHonestly();
  link.CheckDelivered(!link.Ended());
}

}  // namespace

}  // namespace oxfuzz::udp_reliable_delivery_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(50, [&] { oxfuzz::udp_reliable_delivery_fuzz::Run(data, size); });
}
