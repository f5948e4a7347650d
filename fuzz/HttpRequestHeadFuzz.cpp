// The HTTP request-head reader fed a head whole, cut once at every offset (up
// to the first 512 bytes; further on every 61st), and byte per byte: every
// run must agree with the whole one on the result, the bytes taken and what
// was read; the bytes taken by the calls of a run add up (a call that ends
// undecided took all it was given); the state never leaves 0 to 17; a
// complete head ends with its LF; and no head passes the size and header
// caps, however the input is cut.
//
// The same bytes also choose the fields of a head (a method, a target, a
// version, up to 20 headers, each from what the head's grammar allows), which
// is written in its plain form (CRLF, one blank after each colon): the reader
// must read back exactly those fields, and Boost.Beast's request parser, fed
// the same head (of HTTP/1.0 or 1.1, the versions Beast reads), must agree
// with it on the method, the target, the version and the headers (each
// value without the blanks around it; names without regard to case; Beast
// keeps the headers of one name together, in their order).
//
// Input: the bytes of the head (and whatever follows it).
#include "fuzz/FuzzSupport.h"
#include "transport/connection/HttpRequestHeadParser.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/asio/buffer.hpp>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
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

constexpr std::string_view kTokenBytes = "!#$%&'*+-.^_`|~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

std::string Token(FuzzedDataProvider& in, std::size_t most) {
  std::string token(1 + in.ConsumeIntegralInRange<std::size_t>(0, most - 1), ' ');
  for (char& c : token) c = kTokenBytes[in.ConsumeIntegralInRange<std::size_t>(0, kTokenBytes.size() - 1)];
  return token;
}

// A byte a target may hold: neither control nor blank (0x21-0x7E, 0x80-0xFF).
char TargetByte(FuzzedDataProvider& in) {
  const auto b = in.ConsumeIntegralInRange<std::uint8_t>(0, 0x7E - 0x21 + 0x80);
  return static_cast<char>(b <= 0x7E - 0x21 ? 0x21 + b : 0x80 + (b - (0x7E - 0x21 + 1)));
}

// A byte a value may hold: those of a target, a blank or a tab.
char ValueByte(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: return ' ';
    case 1: return '\t';
    default: return TargetByte(in);
  }
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string_view View(boost::beast::string_view text) { return std::string_view(text.data(), text.size()); }

// A head of fields the input chooses, written plainly, read back by the
// reader and by Beast.
void RoundTrip(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  HttpRequestHead expected;
  expected.method = Token(in, 12);
  expected.uri.resize(1 + in.ConsumeIntegralInRange<std::size_t>(0, 40));
  for (char& c : expected.uri) c = TargetByte(in);
  // Beast reads HTTP/1.0 and HTTP/1.1 only; the reader any digits.
  const bool beastVersion = !in.ConsumeBool();
  expected.versionMajor = beastVersion ? 1 : in.ConsumeIntegralInRange<std::uint32_t>(0, 999);
  expected.versionMinor = in.ConsumeIntegralInRange<std::uint32_t>(0, beastVersion ? 1 : 999);
  const std::size_t headers = in.ConsumeIntegralInRange<std::size_t>(0, 20);
  for (std::size_t i = 0; i < headers; ++i) {
    // "X-" keeps clear of the names whose values Beast reads (Content-Length,
    // Transfer-Encoding, Connection, Upgrade).
    std::string name = "X-" + Token(in, 10);
    std::string value(in.ConsumeIntegralInRange<std::size_t>(0, 24), ' ');
    for (char& c : value) c = ValueByte(in);
    expected.headers.emplace_back(std::move(name), std::move(value));
  }
  std::string head = expected.method + " " + expected.uri + " HTTP/" + std::to_string(expected.versionMajor) + "." +
                     std::to_string(expected.versionMinor) + "\r\n";
  for (const auto& [name, value] : expected.headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  expected.headBytes = head.size();

  const auto* bytes = reinterpret_cast<const std::uint8_t*>(head.data());
  const HeadRunResult read = RunPieces(bytes, head.size(), {});
  oxfuzz::Check(read.result == HttpHeadResult::Complete);
  oxfuzz::Check(read.consumed == head.size());
  oxfuzz::Check(read.request == expected);

  if (!beastVersion) return;
  namespace http = boost::beast::http;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(HttpRequestHeadParser::kMaxHeadBytes));
  boost::beast::error_code ec;
  const std::size_t used = parser.put(boost::asio::buffer(head), ec);
  oxfuzz::Check(!ec && parser.is_header_done() && used == head.size());
  const auto& request = parser.get();
  oxfuzz::Check(View(request.method_string()) == expected.method);
  oxfuzz::Check(View(request.target()) == expected.uri);
  oxfuzz::Check(request.version() == expected.versionMajor * 10 + expected.versionMinor);
  // Beast keeps the fields of one name together (in their order) and spells
  // a name it knows its own way: per name, without regard to case, the same
  // values in the same order.
  std::vector<std::pair<std::string, std::string>> beast;
  for (const auto& field : request) beast.emplace_back(Lower(View(field.name_string())), View(field.value()));
  std::vector<std::pair<std::string, std::string>> written;
  for (const auto& [name, value] : expected.headers) written.emplace_back(Lower(name), TrimBlanks(value));
  const auto byName = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::stable_sort(beast.begin(), beast.end(), byName);
  std::stable_sort(written.begin(), written.end(), byName);
  oxfuzz::Check(beast == written);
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
    RoundTrip(data, size);
  });
}
