// The HTTP server peer against a raw client: what it records of a request
// (absolute form, chunked body, fields in order, requests of one
// connection), what it refuses, and its scripted answers (chunked, interim
// 100, held, reset in the body, stalled read, raw bytes).
#include "tests/peers/http/HttpServerPeer.h"
#include "tests/peers/http/RawHttpClient.h"
#include "tests/peers/wire/LoopbackBlock.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxtest::peers::http_server_peer_test {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::StartsWith;

using RawClient = RawHttpClient;

// Sends two requests in turn over one connection, reading each answer to its end before going on,
// and only then compares the peer's records with the bytes that were sent.
TEST(HttpServerPeerTest, ItRecordsTheRequestLineFieldsAndDechunkedBodyOfEachRequest) {
  LoopbackBlock block;
  HttpServerPeer peer(block);
  RawClient client(peer);
  // The chunk sizes 3 and 2 carry "abc" and "de"; the second has an extension, and a trailer field
  // follows the zero chunk, so the parser has to consume both without letting them into the body.
  client.Send(
      "POST http://origin.example:80/p HTTP/1.1\r\nHost: origin.example\r\nX-A:  one two \r\n"
      "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\nTrailer: t\r\n\r\n");
  EXPECT_THAT(client.ReadUntil("Content-Length: 0\r\n\r\n"), StartsWith("HTTP/1.1 200 OK\r\n"));
  client.Send("GET /second HTTP/1.1\r\nHost: h\r\n\r\n");
  // The text is not needed, but the wait is: the answer follows the request's body, so the second
  // record is complete when Requests() is called.
  client.ReadUntil("Content-Length: 0\r\n\r\n");

  const std::vector<HttpPeerRequest> requests = peer.Requests();
  // Fatal on purpose, since the checks below index elements 0 and 1.
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].requestLine, "POST http://origin.example:80/p HTTP/1.1");
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "http://origin.example:80/p");
  // The match is exact, so it also proves that the trailer did not join the fields. The blanks
  // around "one two" are dropped while the one inside stays.
  EXPECT_THAT(requests[0].fields, ElementsAre(Pair("Host", "origin.example"), Pair("X-A", "one two"),
                                              Pair("Transfer-Encoding", "chunked")));
  EXPECT_THAT(requests[0].Values("x-a"), ElementsAre("one two"));
  EXPECT_EQ(requests[0].body, "abcde");
  EXPECT_TRUE(requests[0].chunked);
  EXPECT_TRUE(requests[0].complete);
  EXPECT_EQ(requests[1].requestLine, "GET /second HTTP/1.1");
  EXPECT_EQ(requests[1].connection, requests[0].connection);  // kept alive
}

TEST(HttpServerPeerTest, AHeadWhoseBodyEndIsUnclearOrThatIsTooLongIsRefused) {
  struct Case {
    const char* name;
    std::string request;
    const char* status;
  };
  // No case sends a body, so each refusal has to come from the head alone. The "long" field value
  // is 70 * 1024 = 71680 bytes, above the default maxHead of 65536, which gives 431 instead of
  // 400.
  const std::vector<Case> cases = {
      {"both", "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 400 "},
      {"lengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", "HTTP/1.1 400 "},
      {"folded", "GET / HTTP/1.1\r\nX-A: 1\r\n  folded\r\n\r\n", "HTTP/1.1 400 "},
      {"long", "GET / HTTP/1.1\r\nX-Long: " + std::string(70 * 1024, 'x') + "\r\n\r\n", "HTTP/1.1 431 "},
  };
  LoopbackBlock block;
  HttpServerPeer peer(block);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A refusal closes the connection, so every case needs a client of its own; the peer is shared
    // and has to go on accepting.
    RawClient client(peer);
    client.Send(c.request);
    EXPECT_THAT(client.ReadUntil(""), StartsWith(c.status));  // and the peer closes
  }
}

TEST(HttpServerPeerTest, ScriptedAnswersComeInOrder) {
  LoopbackBlock block;
  HttpServerPeer peer(block);
  HttpPeerAnswer chunked = HttpPeerAnswer::Status(201, "hello world");
  chunked.chunked = true;
  // The 11 bytes of "hello world" are cut into chunks of 4, 4 and 3.
  chunked.chunkSize = 4;
  chunked.interim100 = true;
  peer.Script(chunked);
  peer.Script(HttpPeerAnswer::Redirect(307, "http://elsewhere/"));
  HttpPeerAnswer raw;
  // Goes last in the script because the peer ends its side after raw bytes, and all three requests
  // share one connection.
  raw.raw = "not http";
  peer.Script(raw);

  RawClient client(peer);
  client.Send("GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
  // Waits for the last chunk; a bare blank line would already match at the end of the interim 100.
  EXPECT_EQ(client.ReadUntil("0\r\n\r\n"),
            "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n"
            "4\r\nhell\r\n4\r\no wo\r\n3\r\nrld\r\n0\r\n\r\n");
  client.Send("GET /b HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(client.ReadUntil("\r\n\r\n"),
            "HTTP/1.1 307 Temporary Redirect\r\nLocation: http://elsewhere/\r\nContent-Length: 0\r\n\r\n");
  client.Send("GET /c HTTP/1.1\r\nHost: h\r\n\r\n");
  boost::system::error_code end;
  EXPECT_EQ(client.ReadUntil("", &end), "not http");
  // An orderly end is expected here, unlike the connection_reset of an answer cut by
  // resetAfterBodyBytes.
  EXPECT_EQ(end, boost::asio::error::eof);
}

TEST(HttpServerPeerTest, AHeldAnswerWaitsForReleaseAndAResetCutsTheBody) {
  LoopbackBlock block;
  HttpServerPeer peer(block);
  HttpPeerAnswer held = HttpPeerAnswer::Status(200, "late");
  held.held = true;
  peer.Script(held);
  HttpPeerAnswer reset;
  reset.generatedBodyLength = 100;
  // The head still announces 100 bytes, but only offsets 0 to 4 of the pattern are sent, which are
  // "abcde".
  reset.resetAfterBodyBytes = 5;
  peer.Script(reset);

  RawClient client(peer);
  client.Send("GET /held HTTP/1.1\r\nHost: h\r\n\r\n");
  // Makes sure the request has reached its hold before Release() is called, so the two threads do
  // not race.
  ASSERT_TRUE(peer.WaitForHeld(1));
  peer.Release();
  EXPECT_EQ(client.ReadUntil("late"), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate");
  client.Send("GET /reset HTTP/1.1\r\nHost: h\r\n\r\n");
  boost::system::error_code end;
  EXPECT_EQ(client.ReadUntil("", &end), "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabcde");
  EXPECT_EQ(end, boost::asio::error::connection_reset);
  // The count is kept on the peer's side, so the test waits for it instead of reading it as soon
  // as the client sees the reset.
  EXPECT_TRUE(peer.WaitForClosedConnections(1));
}

TEST(HttpServerPeerTest, AStalledReadTakesNoMoreOfTheBodyUntilReleased) {
  LoopbackBlock block;
  HttpServerPeer peer(block);
  HttpPeerAnswer stalled;
  // All 10 body bytes are sent at once, so the 7 left unread are held back by the peer and not by
  // a slow client.
  stalled.stallReadAfter = 3;
  peer.Script(stalled);
  RawClient client(peer);
  client.Send("POST /s HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n0123456789");
  // A stalled read counts as held too. Once this returns, the record exists and can be indexed
  // while its request is still unfinished.
  ASSERT_TRUE(peer.WaitForHeld(1));
  EXPECT_EQ(peer.Requests()[0].body, "012");
  EXPECT_FALSE(peer.Requests()[0].complete);
  peer.Release();
  // The answer comes only after the whole body was read, so its arrival is enough to check the
  // finished record without another wait.
  EXPECT_THAT(client.ReadUntil("\r\n\r\n"), StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(peer.Requests()[0].body, "0123456789");
  EXPECT_TRUE(peer.Requests()[0].complete);
}

}  // namespace
}  // namespace oxtest::peers::http_server_peer_test
