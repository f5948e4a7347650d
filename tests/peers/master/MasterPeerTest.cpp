// The master peer as a long-running program uses it: it answers each
// connection's request as the frame comes (also once it keeps only the newest
// records), a delayed answer when it is due, and keeps no more than it was
// told to.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/peers/master/MasterPeer.h"
#include "tests/peers/udp/PingDestinationPeer.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/peers/wire/PeerClient.h"
#include "tests/peers/wire/WireDatagram.h"
#include "tests/peers/wire/WireFrames.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <optional>

namespace oxtest::peers {

namespace {

constexpr std::uint16_t kRequest = 18;
constexpr std::uint16_t kAnswer = 19;

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Sends one request on a connection of its own and waits for the answer's text.
std::string Ask(MasterPeer& master, PeerClient& client, const std::string& request) {
  const std::shared_ptr<PeerConnection> connection =
      client.Connect({boost::asio::ip::make_address(master.Host()), MasterPeer::kMasterPort});
  if (!connection) return "no connection";
  connection->SendV1(kRequest, Bytes(request));
  std::string answer = "no answer";
  client.Log()->WaitFor([&](const std::vector<FrameRecord>& frames) {
    for (const FrameRecord& frame : frames) {
      if (frame.connection == connection->Id() && frame.direction == FrameDirection::In && frame.Type() == kAnswer) {
        answer.assign(frame.body.begin(), frame.body.end());
        return true;
      }
    }
    return false;
  });
  connection->Close();
  return answer;
}

TEST(MasterPeerTest, AMasterThatKeepsFewRecordsAnswersEveryRequestAndKeepsTheNewest) {
  LoopbackBlock block;
  MasterPeer master(block, 1);
  ASSERT_TRUE(master.Listening());
  constexpr std::size_t kKept = 2;
  master.KeepAtMost(kKept);
  MasterPeer::Override late;
  late.text = "LATE";
  late.delay = std::chrono::milliseconds(100);
  master.SetOverride("Late", late);

  PeerClient client;
  // Registrations hand out IDs in order; the delayed answer comes when due,
  // with nothing else arriving to wake the master.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Ask(master, client, "f=Reg&midv=1&aguid=g").rfind("0@" + std::to_string(100000001 + i) + ":", 0), 0u);
  }
  EXPECT_EQ(Ask(master, client, "f=Late"), "0@LATE");

  const std::vector<MasterPeer::Request> requests = master.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_LT(requests.size(), 2 * kKept);
  EXPECT_EQ(requests.back().parameters.at("f"), "Late");
  EXPECT_LT(master.Log()->Frames().size(), 2 * kKept);
  EXPECT_LT(master.Log()->Lines().size(), 2 * kKept);
}

// One request per connection: a second one on the same connection is not
// answered, while a new connection is.
TEST(MasterPeerTest, ASecondRequestOnAConnectionIsNotAnswered) {
  LoopbackBlock block;
  MasterPeer master(block, 1);
  ASSERT_TRUE(master.Listening());
  PeerClient client;
  const std::shared_ptr<PeerConnection> connection =
      client.Connect({boost::asio::ip::make_address(master.Host()), MasterPeer::kMasterPort});
  ASSERT_NE(connection, nullptr);
  connection->SendV1(kRequest, Bytes("f=Ping1"));
  connection->SendV1(kRequest, Bytes("f=Ping2"));
  ASSERT_TRUE(master.Log()->WaitForNote("a second request on connection"));
  // The master handles frames in order: the next connection's answer comes
  // after anything it sent on the first.
  EXPECT_EQ(Ask(master, client, "f=Ping3"), "0@OK");
  EXPECT_EQ(client.Log()->Frames(FrameDirection::In, connection->Id()).size(), 1u);
}

// The lab's UDP road: a ping destination answers a master ping (either
// header form) with what it saw, the master names the destinations in its
// login answer and answers "GetUDPConnectivity" from that record.
TEST(MasterPeerTest, GetUdpConnectivityAnswersWhatAPingDestinationSaw) {
  LoopbackBlock block;
  MasterPeer master(block, 1);
  ASSERT_TRUE(master.Listening());
  PingDestinationPeer destination(block, 4, PingDestinationPeer::Values{1, 2, 3, 4});
  ASSERT_TRUE(destination.Listening());
  master.SetPingDestinations(block.Address(4).to_string(), block.Address(5).to_string());
  master.SetUdpConnectivity(
      [&destination](std::uint32_t client, std::uint32_t thread) -> std::optional<MasterPeer::UdpConnectivity> {
        const std::optional<PingDestinationPeer::Endpoint> seen = destination.Seen(client, thread);
        if (!seen) return std::nullopt;
        return MasterPeer::UdpConnectivity{seen->address().to_string(), seen->port(), 1, 2, 3, 4};
      });

  boost::asio::io_context io;
  boost::asio::ip::udp::socket socket(io, {block.Address(9), 0});
  for (const bool legacy : {true, false}) {
    SCOPED_TRACE(legacy);
    std::vector<std::uint8_t> ping(80, 0);
    ping[0] = legacy ? 1 : 2;
    ping[4] = 55;  // client ID
    ping[8] = 66;  // connection id
    const WireOctets frame = WireFrameV1(71, ping);
    const WireOctets datagram = legacy ? WireLegacyDatagram(7, frame) : WirePlcDatagram(WireUdpHeader{}, frame);
    socket.send_to(boost::asio::buffer(datagram), destination.LocalEndpoint());
    std::vector<std::uint8_t> answer(2048);
    boost::asio::ip::udp::endpoint from;
    answer.resize(socket.receive_from(boost::asio::buffer(answer), from));
    const std::optional<WireUdpDatagram> read = legacy ? ReadWireLegacyDatagram(answer) : ReadWirePlcDatagram(answer);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->type, 71);
    ASSERT_EQ(read->body.size(), 80u);
    const std::vector<std::uint8_t>& ok = read->body;
    EXPECT_EQ(ok[0], 3);
    const std::string address = block.Address(9).to_string();
    EXPECT_EQ(std::string(ok.begin() + 12, ok.begin() + 12 + static_cast<std::ptrdiff_t>(address.size())), address);
    EXPECT_EQ(ok[28] | (ok[29] << 8), socket.local_endpoint().port());
    EXPECT_EQ(ok[30] | ok[31], 0);
    EXPECT_EQ(ok[68], 1);
    EXPECT_EQ(ok[69], 2);
    EXPECT_EQ(ok[70], 3);
    EXPECT_EQ(ok[2], 4);
  }
  // Other kinds are not answered (nor recorded).
  std::vector<std::uint8_t> punch(80, 0);
  punch[0] = 5;
  punch[4] = 77;
  socket.send_to(boost::asio::buffer(WireLegacyDatagram(7, WireFrameV1(71, punch))), destination.LocalEndpoint());

  PeerClient client;
  EXPECT_EQ(Ask(master, client, "f=GetUDPConnectivity&clientid=55&threadid=66"),
            "0@" + block.Address(9).to_string() + ":" + std::to_string(socket.local_endpoint().port()) + "+1:2:3+4");
  EXPECT_EQ(Ask(master, client, "f=GetUDPConnectivity&clientid=77&threadid=0"), "0@UNKNOWN");
  EXPECT_EQ(destination.Answered(), 2u);
  master.AddAccount({123456789, 1});
  const std::string login = Ask(master, client, "f=Login&id=123456789");
  std::vector<std::string> segments;
  for (std::size_t at = 2; at <= login.size();) {
    const std::size_t end = std::min(login.find('_', at), login.size());
    segments.push_back(login.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_GE(segments.size(), 13u) << login;
  EXPECT_EQ(segments[11], block.Address(4).to_string());
  EXPECT_EQ(segments[12], block.Address(5).to_string());
}

}  // namespace

}  // namespace oxtest::peers
