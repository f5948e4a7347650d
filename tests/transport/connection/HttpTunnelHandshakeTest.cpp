/*
 * Drives the client's side of opening an HTTP tunnel from tables, without a socket: first the URLs
 * of the din and dout requests, then the reading of the server's first answer. FeedAll hands an
 * answer to a handshake object in chosen pieces and joins the steps it reports, so one expected
 * list shows both what is recognised and where nothing is reported. A handshake keeps its state
 * between pieces, hence a new one for each case.
 */
#include "transport/connection/HttpTunnelHandshake.h"
#include "transport/connection/HttpTunnelUrl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace oxasiolib {
namespace {

using Step = HttpTunnelHandshake::Step;

// Goes on feeding after a final step, which lets a case show that later pieces add nothing.
std::vector<Step> FeedAll(HttpTunnelHandshake& handshake, const std::vector<std::string>& pieces) {
  std::vector<Step> steps;
  for (const std::string& piece : pieces) {
    const auto got = handshake.Feed(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
    steps.insert(steps.end(), got.begin(), got.end());
  }
  return steps;
}

TEST(HttpTunnelUrlTest, BuildsEveryForm) {
  struct Case {
    std::string host;
    bool ipv6;
    int direction;
    std::uint32_t session;
    bool fast;
    std::uint32_t packet;
    std::string url;
  };
  // The fast marker sits between s and id, an IPv6 host gets brackets, and a direction that is
  // neither Din nor Dout (3 and 0 here) gives an empty string instead of a URL. Session 0 is
  // written as eight zeros in the din rows, session 42 without padding in the dout rows.
  const Case cases[] = {
      {"127.0.80.2", false, HttpTunnelUrl::Din, 0, false, 10000001,
       "http://127.0.80.2/din.aspx?s=00000000&id=100000001&client=Wendrake&p=10000001"},
      {"127.0.80.2", false, HttpTunnelUrl::Din, 0, true, 10000001,
       "http://127.0.80.2/din.aspx?s=00000000&m=fast&id=100000001&client=Wendrake&p=10000001"},
      {"::1", true, HttpTunnelUrl::Din, 0, false, 10000001,
       "http://[::1]/din.aspx?s=00000000&id=100000001&client=Wendrake&p=10000001"},
      {"127.0.80.2", false, HttpTunnelUrl::Dout, 42, false, 10000001,
       "http://127.0.80.2/dout.aspx?s=42&id=100000001&client=Wendrake&p=10000001"},
      {"tunnel.example", false, HttpTunnelUrl::Dout, 42, true, 10000002,
       "http://tunnel.example/dout.aspx?s=42&m=fast&id=100000001&client=Wendrake&p=10000002"},
      {"127.0.80.2", false, 3, 42, false, 10000001, ""},
      {"127.0.80.2", false, 0, 42, false, 10000001, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HttpTunnelUrl::Build(c.host, c.ipv6, c.direction, c.session, c.fast, 100000001, c.packet), c.url)
        << c.url;
  }
}

TEST(HttpTunnelHandshakeTest, ReadsSessionIds) {
  struct Case {
    std::string digits;
    bool ok;
    std::uint32_t id;
  };
  // One leading sign is accepted in place of a digit, and a minus wraps modulo 2^32: "-0000042"
  // gives 0u - 42u = 4294967254. A second sign, a sign further in, a blank or a letter is refused.
  const Case cases[] = {
      {"00000042", true, 42},       {"99999999", true, 99999999}, {"+0000042", true, 42},
      {"-0000042", true, 0u - 42u}, {"0000004X", false, 0},       {"-+000042", false, 0},
      {" 0000042", false, 0},       {"0000+042", false, 0},       {"--000042", false, 0},
  };
  for (const Case& c : cases) {
    std::string digits = c.digits;
    // ParseSessionId gets a pointer and no length, so the string must hold the full eight bytes.
    digits.resize(8, '0');
    std::uint32_t id = 7;
    EXPECT_EQ(HttpTunnelHandshake::ParseSessionId(reinterpret_cast<const std::uint8_t*>(digits.data()), id), c.ok)
        << c.digits;
    if (c.ok) EXPECT_EQ(id, c.id) << c.digits;
  }
}

TEST(HttpTunnelHandshakeTest, PlainAnswers) {
  // The literal is split because a hex escape takes in every hex digit that follows it; unsplit,
  // the zeros would become part of the \x24. The answer is 2 + 8 = 10 bytes long.
  const std::string good = std::string("\x17\x24") + "00000042";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<Step> steps;
  };
  // An eleventh byte is wrong data when it comes in the piece that ends the answer, yet once
  // Connected has been reported a further piece yields no step. Session id 0 consists of valid
  // digits and so counts as WrongData, not as BadSessionId.
  const Case cases[] = {
      {"whole", {good}, {Step::Connected}},
      {"two pieces", {good.substr(0, 3), good.substr(3)}, {Step::Connected}},
      {"one byte each", {"\x17", "\x24", "0000", "0042"}, {Step::Connected}},
      {"more than ten", {good + "x"}, {Step::WrongData}},
      {"more in a later piece", {good.substr(0, 4), good.substr(4) + "1"}, {Step::WrongData}},
      {"wrong prefix at once", {"\x17"
                                "A"},
       {Step::WrongData}},
      {"fast answer in plain mode", {std::string("\x17\x24") + "fast00000042"}, {Step::WrongData}},
      {"bad digits", {std::string("\x17\x24") + "0000004X"}, {Step::BadSessionId}},
      {"session id 0", {std::string("\x17\x24") + "00000000"}, {Step::WrongData}},
      {"nothing after the end", {good, "more"}, {Step::Connected}},
  };
  for (const Case& c : cases) {
    HttpTunnelHandshake handshake(false);
    EXPECT_EQ(FeedAll(handshake, c.pieces), c.steps) << c.name;
    if (c.steps.front() == Step::Connected) EXPECT_EQ(handshake.GetSessionId(), 42u) << c.name;
  }
}

TEST(HttpTunnelHandshakeTest, FastAnswers) {
  const std::string head = std::string("\x17\x24") + "fast00000042";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<Step> steps;
  };
  // What decides is whether "123" comes after the piece that completes the 14-byte head or inside
  // it. After it, the bytes are the echo of the probe; inside it, they were there before a probe
  // could be sent, so the steps are SendAbortProbe and FastFailed.
  const Case cases[] = {
      {"echo in three pieces", {head, "1", "2", "3"}, {Step::SendProbe, Step::FastEstablished}},
      {"echo in one piece", {head, "123"}, {Step::SendProbe, Step::FastEstablished}},
      {"answer cut in two", {head.substr(0, 5), head.substr(5), "12", "3"}, {Step::SendProbe, Step::FastEstablished}},
      {"buffered path", {head + "123"}, {Step::SendAbortProbe, Step::FastFailed}},
      {"buffered after a cut", {head.substr(0, 9), head.substr(9) + "123"}, {Step::SendAbortProbe, Step::FastFailed}},
      {"handshake timed out", {head, "000"}, {Step::SendProbe, Step::FastFailed}},
      {"mismatch on the last byte", {head, "12", "0"}, {Step::SendProbe, Step::FastFailed}},
      {"byte after the echo", {head, "1234", "5"}, {Step::SendProbe, Step::FastEstablished, Step::FastFailed}},
      {"plain answer in fast mode", {std::string("\x17\x24") + "00000042"}, {Step::WrongData}},
      {"bad digits", {std::string("\x17\x24") + "fast0000004X"}, {Step::BadSessionId}},
      {"session id 0 sends no probe", {std::string("\x17\x24") + "fast00000000"}, {Step::WrongData}},
      {"session id 0 on a buffered path", {std::string("\x17\x24") + "fast00000000123"}, {Step::WrongData}},
  };
  for (const Case& c : cases) {
    HttpTunnelHandshake handshake(true);
    EXPECT_EQ(FeedAll(handshake, c.pieces), c.steps) << c.name;
    // A failed handshake is left out, as its session id is not part of what these cases promise.
    if (!handshake.HasFailed()) EXPECT_EQ(handshake.GetSessionId(), 42u) << c.name;
  }
}

TEST(HttpTunnelHandshakeTest, WrongAnswerKeepsItsTextUpToOneKiB) {
  HttpTunnelHandshake handshake(false);
  const std::string first = "\x17";
  const std::string second(2000, 'z');
  EXPECT_TRUE(FeedAll(handshake, {first}).empty());
  EXPECT_EQ(FeedAll(handshake, {second}), std::vector<Step>{Step::WrongData});
  // The kept text begins with the byte of the earlier piece, so the 2001 bytes are joined first
  // and then cut.
  EXPECT_EQ(handshake.GetAnswerText(), (first + second).substr(0, HttpTunnelHandshake::kMaxAnswerText));
  // A correct prefix after the failure does not start the handshake anew.
  EXPECT_TRUE(FeedAll(handshake, {"\x17\x24"}).empty());
}

}  // namespace
}  // namespace oxasiolib
