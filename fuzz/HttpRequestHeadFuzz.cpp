// The HTTP request-head reader fed a head whole, cut once at every offset (up
// to the first 512 bytes; further on every 61st), and byte per byte: every
// run must agree with the whole one on the result, the bytes taken and what
// was read; the bytes taken by the calls of a run add up (a call that ends
// undecided took all it was given); the state never leaves 0 to 17; a
// complete head ends with its LF; and no head passes the size and header
// caps, however the input is cut.
//
// Input: the bytes of the head (and whatever follows it).
#include "fuzz/FuzzSupport.h"
#include "transport/connection/HttpRequestHeadParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace oxfuzz::http_request_head_fuzz {

namespace {

using oxasiolib::HttpHeadResult;
using oxasiolib::HttpRequestHead;
using oxasiolib::HttpRequestHeadParser;

struct HeadRunResult {
  HttpHeadResult result = HttpHeadResult::Incomplete;
  std::size_t consumed = 0;
  HttpRequestHead request;
};

void CheckCaps(const HttpRequestHead& request) {
  oxfuzz::Check(request.headBytes <= HttpRequestHeadParser::kMaxHeadBytes);
  oxfuzz::Check(request.headers.size() <= HttpRequestHeadParser::kMaxHeaders);
  std::size_t held = request.method.size() + request.uri.size();
  for (const auto& [name, value] : request.headers) held += name.size() + value.size();
  oxfuzz::Check(held <= HttpRequestHeadParser::kMaxHeadBytes);
}

// Feeds the pieces [0, cuts[0]), [cuts[0], cuts[1]) ... until a decision.
HeadRunResult RunPieces(const std::uint8_t* data, std::size_t size, const std::vector<std::size_t>& cuts) {
  HeadRunResult run;
  std::uint32_t state = 0;
  std::size_t at = 0;
  std::size_t next = 0;
  while (at < size) {
    const std::size_t end = next < cuts.size() ? cuts[next++] : size;
    if (end <= at) continue;
    const std::size_t length = end - at;
    const std::size_t used = HttpRequestHeadParser::Parse(run.result, state, run.request, data + at, length);
    oxfuzz::Check(used <= length);
    oxfuzz::Check(state <= HttpRequestHeadParser::kLastState);
    if (run.result == HttpHeadResult::Incomplete) oxfuzz::Check(used == length);
    run.consumed += used;
    at += used;
    CheckCaps(run.request);
    if (run.result != HttpHeadResult::Incomplete) break;
  }
  oxfuzz::Check(run.request.headBytes == run.consumed);
  if (run.result == HttpHeadResult::Complete) oxfuzz::Check(run.consumed > 0 && data[run.consumed - 1] == '\n');
  return run;
}

void CheckSame(const HeadRunResult& a, const HeadRunResult& b) {
  oxfuzz::Check(a.result == b.result);
  oxfuzz::Check(a.consumed == b.consumed);
  oxfuzz::Check(a.request == b.request);
}

}  // namespace

}  // namespace oxfuzz::http_request_head_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace oxfuzz::http_request_head_fuzz;
  return oxfuzz::RunQuietly(0, [&] {
    const HeadRunResult whole = RunPieces(data, size, {});
    for (std::size_t cut = 1; cut < size; cut += cut < 512 ? 1 : 61) CheckSame(whole, RunPieces(data, size, {cut}));
    if (size <= 4096) {
      std::vector<std::size_t> bytewise;
      for (std::size_t i = 1; i < size; ++i) bytewise.push_back(i);
      CheckSame(whole, RunPieces(data, size, bytewise));
    }
  });
}
