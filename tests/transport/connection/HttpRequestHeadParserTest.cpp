/*
 * Checks an incremental parser for HTTP request heads: what it accepts, what it stores and how far
 * it reads. Feed calls it repeatedly, carrying result, state and request along, until it decides
 * or the text ends. Tables of good and bad heads run both whole and one byte at a time, since the
 * split must not change the outcome. The last test uses the buffer variant, which also removes the
 * parsed bytes from its input.
 */
#include "transport/connection/HttpRequestHeadParser.h"

#include "transport/buffers/CmdBufferImpl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::http_request_head_parser_test {

namespace {

using oxasiolib::HttpHeadResult;
using oxasiolib::HttpRequestHead;
using oxasiolib::HttpRequestHeadParser;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Holds what must survive between calls; state 0 and an empty request are what a new head begins
// with.
struct HeadRun {
  HttpHeadResult result = HttpHeadResult::Incomplete;
  HttpRequestHead request;
  std::size_t consumed = 0;
  std::uint32_t state = 0;
};

// Feeds the text in pieces of the given size (0: whole), stopping at a decision.
HeadRun Feed(const std::string& text, std::size_t piece = 0) {
  HeadRun run;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t n = piece == 0 ? text.size() - at : std::min(piece, text.size() - at);
    // Result, state and request go in as the last call left them, so parsing can resume in the
    // middle of a word. An Incomplete call must use at least one byte, or the position would stand
    // still and the loop would not end.
    const std::size_t used = HttpRequestHeadParser::Parse(run.result, run.state, run.request, bytes + at, n);
    EXPECT_LE(used, n);
    run.consumed += used;
    at += used;
    if (run.result != HttpHeadResult::Incomplete) break;
  }
  return run;
}

TEST(HttpRequestHeadParserTest, CompleteHeadsAreReadWholeAndBytePerByteAlike) {
  struct Case {
    const char* name;
    std::string text;
    std::string method, uri;
    std::uint32_t major, minor;
    Headers headers;
  };
  // In the continuation case the line break and the blanks before y are dropped, so x and y join
  // to "xy". After a colon just one blank goes, so two blanks before 5 leave " 5".
  const std::vector<Case> cases = {
      {"crlf", "GET /din.aspx?s=0 HTTP/1.1\r\nHost: a\r\n\r\n", "GET", "/din.aspx?s=0", 1, 1, {{"Host", "a"}}},
      {"lf only", "GET / HTTP/1.0\n\n", "GET", "/", 1, 0, {}},
      {"leading empty lines", "\r\n\n \tPOST /x HTTP/1.1\r\n\r\n", "POST", "/x", 1, 1, {}},
      {"several blanks", "GET  \t /a   HTTP/12.34  \r\n\r\n", "GET", "/a", 12, 34, {}},
      {"the largest version", "GET / HTTP/4294967295.4294967295\r\n\r\n", "GET", "/", 4294967295u, 4294967295u, {}},
      {"only the first blank after the colon", "GET / HTTP/1.1\r\nContent-length:  5\r\nA:\tb c\r\n\r\n", "GET",
       "/", 1, 1, {{"Content-length", " 5"}, {"A", "b c"}}},
      {"empty values", "GET / HTTP/1.1\r\nA:\r\nB: \r\n\r\n", "GET", "/", 1, 1, {{"A", ""}, {"B", ""}}},
      {"continuation", "GET / HTTP/1.1\r\nA: x\r\n  \t y\r\nB: z\r\n\r\n", "GET", "/", 1, 1, {{"A", "xy"}, {"B", "z"}}},
      {"cr inside a value dropped", "GET / HTTP/1.1\r\nA: x\ry\r\n\r\n", "GET", "/", 1, 1, {{"A", "xy"}}},
      {"non-ascii uri", "GET /\xC3\xA4?x HTTP/1.1\r\n\r\n", "GET", "/\xC3\xA4?x", 1, 1, {}},
      {"duplicates kept", "GET / HTTP/1.1\r\nA: 1\r\nA: 2\r\n\r\n", "GET", "/", 1, 1, {{"A", "1"}, {"A", "2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Four extra bytes follow each head, so reading past the final empty line would show up as a
    // larger consumed count.
    const std::string text = c.text + "BODY";
    const HeadRun whole = Feed(text);
    ASSERT_EQ(whole.result, HttpHeadResult::Complete);
    EXPECT_EQ(whole.consumed, c.text.size()) << "the bytes after the head stay";
    EXPECT_EQ(whole.request.method, c.method);
    EXPECT_EQ(whole.request.uri, c.uri);
    EXPECT_EQ(whole.request.versionMajor, c.major);
    EXPECT_EQ(whole.request.versionMinor, c.minor);
    EXPECT_EQ(whole.request.headers, c.headers);
    const HeadRun bytewise = Feed(text, 1);
    EXPECT_EQ(bytewise.result, HttpHeadResult::Complete);
    EXPECT_EQ(bytewise.consumed, c.text.size());
    EXPECT_EQ(bytewise.request, whole.request);
  }
}

TEST(HttpRequestHeadParserTest, MalformedAndOversizedHeadsAreInvalid) {
  std::string manyHeaders = "GET / HTTP/1.1\r\n";
  // H0 to H100 make 101 headers, one more than accepted; the second string ends at H99 and must
  // pass.
  for (int i = 0; i < 101; ++i) manyHeaders += "H" + std::to_string(i) + ": v\r\n";
  std::string hundredHeaders = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 100; ++i) hundredHeaders += "H" + std::to_string(i) + ": v\r\n";
  const std::string longUri = "GET /" + std::string(HttpRequestHeadParser::kMaxHeadBytes, 'a') + " HTTP/1.1\r\n\r\n";
  // Leading empty lines are skipped but still count toward the size limit, so one byte past it is
  // enough for a refusal.
  const std::string endlessBlanks = std::string(HttpRequestHeadParser::kMaxHeadBytes + 1, '\n');
  // 4294967296 is one past the largest 32-bit value. Unchecked, it would wrap to 0 and 42949672961
  // to 1, and both would look like ordinary versions.
  const std::vector<std::pair<const char*, std::string>> invalid = {
      {"minor starts with a letter", "GET / HTTP/1.x\r\n\r\n"},
      {"not a slash after HTTP", "GET / HTTP 1.1\r\n\r\n"},
      {"HTTX", "GET / HTTX/1.1\r\n\r\n"},
      {"blank line start before any header", "GET / HTTP/1.1\r\n X: y\r\n\r\n"},
      {"equals sign in a name", "GET / HTTP/1.1\r\nA=b: c\r\n\r\n"},
      {"blank in a name", "GET / HTTP/1.1\r\nA b: c\r\n\r\n"},
      {"non-ascii method", "G\xC3T / HTTP/1.1\r\n\r\n"},
      {"control byte in the uri", std::string("GET /a\x01 HTTP/1.1\r\n\r\n")},
      {"101 headers", manyHeaders + "\r\n"},
      {"a head over 16 KiB", longUri},
      {"16 KiB of empty lines", endlessBlanks},
      {"a minor version past 32 bits", "GET / HTTP/1.4294967296\r\n\r\n"},
      {"a major version past 32 bits", "GET / HTTP/42949672961.1\r\n\r\n"},
  };
  for (const auto& [name, text] : invalid) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Feed(text).result, HttpHeadResult::Invalid);
    EXPECT_EQ(Feed(text, 1).result, HttpHeadResult::Invalid);
  }
  EXPECT_EQ(Feed(hundredHeaders + "\r\n").result, HttpHeadResult::Complete) << "100 headers are allowed";
}

TEST(HttpRequestHeadParserTest, TheBufferKeepsWhatFollowsTheHead) {
  const std::string text = "POST /dout.aspx HTTP/1.1\r\nContent-length: 3\r\n\r\nabcGET";
  oxasiolib::CmdBufferImpl buffer(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  HttpHeadResult result = HttpHeadResult::Invalid;
  std::uint32_t state = 0;
  HttpRequestHead request;
  const std::size_t consumed = oxasiolib::ParseRequestHead(result, state, request, buffer);
  EXPECT_EQ(result, HttpHeadResult::Complete);
  // The 6 bytes of "abcGET" stay behind: the Content-length of 3 has no effect on how far the call
  // reads.
  EXPECT_EQ(consumed, text.size() - 6);
  ASSERT_EQ(buffer.GetTotalSize(), 6u);
  const auto range = buffer.GetDataBuffers()[0];
  EXPECT_EQ(std::string(static_cast<const char*>(range.data()), range.size()), "abcGET");

  // An exhausted buffer before a decision: incomplete, everything taken.
  const std::string part = "GET /x HT";
  oxasiolib::CmdBufferImpl partial(reinterpret_cast<const std::uint8_t*>(part.data()), part.size());
  HttpRequestHead second;
  // A new head needs state 0 and a fresh request; result still holds Complete here and is
  // overwritten by the call.
  state = 0;
  EXPECT_EQ(oxasiolib::ParseRequestHead(result, state, second, partial), part.size());
  EXPECT_EQ(result, HttpHeadResult::Incomplete);
  EXPECT_EQ(partial.GetTotalSize(), 0u);
  // The input stops inside the word HTTP, and a further call would need this state to go on from
  // there.
  EXPECT_EQ(state, 6u);
}

}  // namespace

}  // namespace oxtest::http_request_head_parser_test
