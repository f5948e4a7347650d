// Feeds arbitrary response header lines (with and without line ends, folded,
// status lines, bytes from 0x80, many fields) into the header callback of an
// HTTP request in Running whose attempt is a stand-in answering the status
// code of the last status line fed, with body pieces among them, then ends
// the transfer: with success, or with the library's write error once a line
// was refused (as the library does). Traps when the request tells its fields
// twice in one attempt, when it holds more fields or field bytes than a
// header block may, when a field outlives the status line that begins a new
// block, when a line is answered other than with its length or 0, or when
// the attempt does not end Finished or Failed; and on every crash or read
// out of bounds.
//
// With option bit 7 the rest of the input instead chooses a well-formed
// answer as the library passes it: a redirect's block, an interim 100's
// block, the final block (a status and its fields, some of one name), the
// body in pieces and trailer lines after it. The request must then report
// exactly the final status, the final block's fields (each name's values in
// order, none of the blocks before), the body as it came, its fields told
// once, and end Finished.
//
// Input: one byte of options (the lines are fed 1 + options % 32 times, so
// that long blocks are reached), then pieces, each up to and with a line
// feed (the last one may have none); a piece that begins with 0x01 is a body
// piece of the bytes after it. With bit 7: FuzzedDataProvider's choices.
#include "fuzz/FuzzFindings.h"
#include "fuzz/FuzzSupport.h"
#include "http/HttpRequestCallbacks.h"
#include "http/HttpRequestImpl.h"
#include "http/HttpRequestState.h"
#include "tests/http/HeaderBlockDriver.h"

#include <curl/curl.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace oxfuzz::http_response_head_fuzz {
namespace {

void CheckBounds(const oxtest::HeaderBlockDriver& driver) {
  Check(driver.StoredFields() <= oxhttp::HttpRequestImpl::kMaxResponseFields);
  Check(driver.StoredFieldBytes() <= oxhttp::HttpRequestImpl::kMaxResponseFieldBytes);
}

void Require(bool condition, const char* what) { oxfuzz::Require(condition, "HttpResponseHeadFuzz", what); }

void RunStructured(const std::uint8_t* data, std::size_t size) {
  static constexpr int kStatuses[] = {200, 201, 204, 206, 304, 400, 404, 500, 503};
  FuzzedDataProvider in(data, size);
  int told = 0;
  std::string body;
  oxhttp::HttpRequestCallbacks callbacks;
  callbacks.headersReceived = [&told] { ++told; };
  callbacks.bodyChunk = [&body](const std::uint8_t* bytes, std::size_t length) {
    body.append(reinterpret_cast<const char*>(bytes), length);
  };
  oxtest::HeaderBlockDriver driver(callbacks);
  const auto feed = [&driver](const std::string& line) {
    Require(driver.Feed(line) == line.size(), "a well-formed line is refused");
  };
  // The blocks before the final one, with fields of the final one's names.
  const std::size_t names = in.ConsumeIntegralInRange<std::size_t>(1, 6);
  if (in.ConsumeBool()) {
    feed("HTTP/1.1 302 Found\r\n");
    feed("Location: /next\r\n");
    feed("X-F0: redirect\r\n");
    feed("\r\n");
  }
  if (in.ConsumeBool()) {
    feed("HTTP/1.1 100 Continue\r\n");
    feed("\r\n");
  }
  const int status = kStatuses[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kStatuses) - 1)];
  feed("HTTP/1.1 " + std::to_string(status) + " Chosen\r\n");
  std::vector<std::vector<std::string>> values(names);
  const std::size_t fields = in.ConsumeIntegralInRange<std::size_t>(0, 12);
  for (std::size_t i = 0; i < fields; ++i) {
    const std::size_t name = in.ConsumeIntegralInRange<std::size_t>(0, names - 1);
    values[name].push_back(FieldValue(in));
    feed("X-F" + std::to_string(name) + ":" + (in.ConsumeBool() ? " " : "") + values[name].back() + "\r\n");
  }
  feed("\r\n");
  // 204 and 304 have no body.
  const std::string sent = status == 204 || status == 304
                               ? std::string()
                               : in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(0, 1024));
  for (std::size_t at = 0; at < sent.size();) {
    const std::size_t piece = std::min(sent.size() - at, in.ConsumeIntegralInRange<std::size_t>(1, 300));
    driver.Body(std::string_view(sent).substr(at, piece));
    at += piece;
  }
  const std::size_t trailers = in.ConsumeIntegralInRange<std::size_t>(0, 2);
  for (std::size_t i = 0; i < trailers; ++i) feed("X-T" + std::to_string(i) + ": " + FieldValue(in) + "\r\n");
  if (trailers != 0) feed("\r\n");
  driver.Finish(CURLE_OK);
  Require(driver.Request().GetState() == oxhttp::HttpRequestState::Finished, "a well-formed answer does not finish");
  Require(told == 1, "the fields are not told exactly once");
  Require(driver.Request().GetResponseCode() == status, "the request reports another status");
  for (std::size_t name = 0; name < names; ++name) {
    Require(driver.Request().GetResponseHeader("X-F" + std::to_string(name)) == values[name],
            "the request reports other fields than the final block's");
  }
  Require(driver.Request().GetResponseHeader("Location").empty(), "a field of a block before the final one remains");
  Require(body == sent, "the request reports another body");
}

void Run(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  if ((data[0] & 0x80) != 0) {
    RunStructured(data + 1, size - 1);
    return;
  }
  const int rounds = 1 + data[0] % 32;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0; start < input.size();) {
    const std::size_t end = input.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? input.size() : end + 1;
    pieces.push_back(input.substr(start, next - start));
    start = next;
  }

  int told = 0;
  oxhttp::HttpRequestCallbacks callbacks;
  callbacks.headersReceived = [&told] { Check(++told == 1); };
  oxtest::HeaderBlockDriver driver(callbacks);
  bool refused = false;
  for (int round = 0; round < rounds && !refused; ++round) {
    for (const std::string_view piece : pieces) {
      if (piece.front() == '\x01') {
        driver.Body(piece.substr(1));
        continue;
      }
      // The fields only grow between status lines: their most is reached
      // just before one clears them, or at the end.
      const bool statusLine = oxtest::HeaderBlockDriver::IsStatusLine(piece);
      if (statusLine) CheckBounds(driver);
      const std::size_t answer = driver.Feed(piece);
      Check(answer == 0 || answer == piece.size());
      if (answer == 0) {
        refused = true;
        break;
      }
      // A status line before the fields were told starts a new block: no
      // field of the one before remains (after delivery it is dropped).
      if (statusLine && told == 0) Check(driver.StoredFields() == 0);
    }
  }
  CheckBounds(driver);
  driver.Finish(refused ? CURLE_WRITE_ERROR : CURLE_OK);
  const oxhttp::HttpRequestState state = driver.Request().GetState();
  Check(state == (refused ? oxhttp::HttpRequestState::Failed : oxhttp::HttpRequestState::Finished));
  Check(told <= 1);
}

}  // namespace
}  // namespace oxfuzz::http_response_head_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(300, [&] { oxfuzz::http_response_head_fuzz::Run(data, size); });
}
