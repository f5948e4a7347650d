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
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/peers/wire/PeerClient.h"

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

}  // namespace

}  // namespace oxtest::peers
