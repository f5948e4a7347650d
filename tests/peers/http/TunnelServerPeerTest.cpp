// The tunnel's server end (the test peer) against a raw client: packet
// numbers of dins and douts, an unknown session, the fast handshake's probe
// echo and its time-out, and the refusing statuses.
#include "tests/peers/http/RawHttpClient.h"
#include "tests/peers/http/TunnelServerPeer.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/peers/wire/WireFrames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>
#include <vector>

namespace oxtest::peers::tunnel_server_peer_test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The request has no body, so it ends at the blank line. "00000000" as the session asks the server
// for a new one, while a real id continues that session.
std::string Din(const std::string& session, std::uint32_t packet, bool fast = false) {
  return "GET /din.aspx?s=" + session + (fast ? "&m=fast" : "") + "&id=100000001&client=Wendrake&p=" +
         std::to_string(packet) + " HTTP/1.1\r\nHost: tunnel\r\n\r\n";
}

// Content-Length comes from the body itself, which lets several requests follow one another on one
// connection. The packet number is left to the caller, so that a test can repeat one, step back or
// leave a gap.
std::string Dout(const std::string& session, std::uint32_t packet, const std::string& body, bool fast = false) {
  return "POST /dout.aspx?s=" + session + (fast ? "&m=fast" : "") + "&id=100000001&client=Wendrake&p=" +
         std::to_string(packet) + " HTTP/1.1\r\nHost: tunnel\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// The body of a complete answer (after its head).
std::string BodyOf(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

std::string Beep() {
  const std::vector<std::uint8_t> frame = WireFrameV1(27);
  return std::string(frame.begin(), frame.end());
}

TEST(TunnelServerPeerTest, PacketNumbersDecideWhatADoutAddsAndWhatADinGets) {
  LoopbackBlock block;
  TunnelServerPeer peer(block, 2);
  RawHttpClient din(peer.Http());
  RawHttpClient dout(peer.Http());

  din.Send(Din("00000000", 10000001));
  const std::string opened = din.ReadAnswer();
  const std::string id = std::to_string(peer.SessionId());
  // SessionId returns a number, and std::to_string would drop leading zeros. Eight characters
  // therefore show that the id can be put into later requests without padding.
  ASSERT_EQ(id.size(), 8u);
  EXPECT_EQ(BodyOf(opened), "\x17\x24" + id);

  // A new packet, the same one again with more (only the rest counts), an
  // older one (dropped), one after a gap.
  for (const auto& [packet, body, received] : std::vector<std::tuple<std::uint32_t, std::string, std::string>>{
           {10000001, "abc", "abc"}, {10000001, "abcdef", "abcdef"}, {10000000, "zz", "abcdef"},
           {10000003, "gh", "abcdefgh"}}) {
    SCOPED_TRACE(packet);
    dout.Send(Dout(id, packet, body));
    EXPECT_THAT(dout.ReadAnswer(), StartsWith("HTTP/1.1 200 OK\r\n"));
    // The whole stream is compared each time. The second dout may add only "def", since "abc" was
    // taken under the same number; adding its full body would give "abcabcdef".
    EXPECT_EQ(peer.Received(), received);
  }

  // A new din waits for data; the same number again gets the same answer; an older one a beep.
  din.Send(Din(id, 10000002));
  // These bytes may reach the server before or after the din does. Both orders give the same
  // answer, because Send serves a waiting din or else the next one.
  peer.Send("xyz");
  EXPECT_EQ(BodyOf(din.ReadAnswer()), "xyz");
  din.Send(Din(id, 10000002));
  EXPECT_EQ(BodyOf(din.ReadAnswer()), "xyz");
  din.Send(Din(id, 10000001));
  EXPECT_EQ(BodyOf(din.ReadAnswer()), Beep());

  RawHttpClient stranger(peer.Http());
  stranger.Send(Din("12345678", 10000002));
  const std::string refused = stranger.ReadUntil("");
  EXPECT_THAT(refused, StartsWith("HTTP/1.1 400 "));
  EXPECT_THAT(refused, HasSubstr("Connection: close\r\n"));
  EXPECT_THAT(refused, EndsWith("<html><body>SessionID not found</body></html>\r\n"));
}

TEST(TunnelServerPeerTest, TheFastHandshakeEchoesTheProbeOrFillsItWithZeros) {
  struct Case {
    const char* name;
    std::string probe;  // empty: none is sent
    std::string echo;
    int fast;
  };
  for (const Case& c : {Case{"the probe", "123", "123", TunnelServerPeer::kFastActive},
                        Case{"a wrong byte", "1x3", "103", TunnelServerPeer::kFastFailed},
                        Case{"no probe", "", "000", TunnelServerPeer::kFastTimedOut}}) {
    SCOPED_TRACE(c.name);
    LoopbackBlock block;
    TunnelServerPeer::Options options;
    options.handshakeTime = std::chrono::milliseconds(50);
    TunnelServerPeer peer(block, options);
    RawHttpClient din(peer.Http());
    din.Send(Din("00000000", 10000001, true));
    // The session must exist before its id can be read and named in a dout. The din's answer can't
    // be read here for that, as it stays incomplete until the three echo bytes have come.
    ASSERT_TRUE(peer.WaitForFast(TunnelServerPeer::kFastPending));
    const std::string id = std::to_string(peer.SessionId());
    if (!c.probe.empty()) {
      RawHttpClient dout(peer.Http());
      dout.Send(Dout(id, 10000001, c.probe, true));
      EXPECT_THAT(dout.ReadAnswer(), StartsWith("HTTP/1.1 200 OK\r\n"));
    }
    const std::string answer = din.ReadAnswer();
    // 17 is the sum of 2 marker bytes, 4 for "fast", 8 for the id and 3 for the echo.
    EXPECT_THAT(answer, HasSubstr("Content-Length: 17\r\n"));
    // The literal is split after \x24 because "f" and "a" are hex digits and would become part of
    // the escape.
    EXPECT_EQ(BodyOf(answer), "\x17\x24" "fast" + id + c.echo);
    EXPECT_TRUE(peer.WaitForFast(c.fast));
    // Probe bytes belong to the handshake and must not show up in the session's stream.
    EXPECT_TRUE(peer.Received().empty());
  }
}

TEST(TunnelServerPeerTest, ARefusingTunnelAnswersEveryRequestWithItsStatus) {
  for (const int status : {500, 407}) {
    SCOPED_TRACE(status);
    LoopbackBlock block;
    TunnelServerPeer::Options options;
    options.failStatus = status;
    TunnelServerPeer peer(block, options);
    RawHttpClient client(peer.Http());
    client.Send(Din("00000000", 10000001));
    const std::string answer = client.ReadUntil("</html>");
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 " + std::to_string(status) + " "));
    // Comparing the two truth values checks both directions: 407 must carry the header and 500
    // must not.
    EXPECT_EQ(answer.find("Proxy-Authenticate: Basic realm=\"oxlab\"\r\n") != std::string::npos, status == 407);
    // The request asks for a new session, so a count of 0 shows that the refusal came first.
    EXPECT_EQ(peer.SessionsOpened(), 0u);
  }
}

}  // namespace
}  // namespace oxtest::peers::tunnel_server_peer_test
