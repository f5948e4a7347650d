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
// Input: one byte of options (the lines are fed 1 + options % 32 times, so
// that long blocks are reached), then pieces, each up to and with a line
// feed (the last one may have none); a piece that begins with 0x01 is a body
// piece of the bytes after it.
#include "fuzz/FuzzSupport.h"
#include "http/HttpRequestCallbacks.h"
#include "http/HttpRequestImpl.h"
#include "http/HttpRequestState.h"
#include "tests/http/HeaderBlockDriver.h"

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace oxfuzz::http_response_head_fuzz {
namespace {

void CheckBounds(const oxtest::HeaderBlockDriver& driver) {
  Check(driver.StoredFields() <= oxhttp::HttpRequestImpl::kMaxResponseFields);
  Check(driver.StoredFieldBytes() <= oxhttp::HttpRequestImpl::kMaxResponseFieldBytes);
}

void Run(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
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
