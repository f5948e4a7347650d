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
// The input's own bytes go to Beast too: where both read a complete head,
// they must agree on the same fields and on the bytes it took. Where only
// the reader takes a head, it must be for one of the differences below,
// which this server accepts on purpose (RFC 9112 allows the first three of
// a recipient; the rest are the reader's documented ways); any other is a
// finding:
// - a line ended by LF alone (RFC 9112 2.2: a recipient MAY);
// - empty lines before the request line (2.2: SHOULD ignore at least one),
//   and blanks there or more than one blank between the request line's parts
//   or after the version (3: MAY parse on whitespace);
// - a version of more than one digit a side, or of a major version other
//   than 1, which Beast refuses as a whole (2.3 lets a server answer 505);
// - a CR inside a line, which the reader drops where 2.2 asks to refuse it
//   or read it as a blank, and a line folded onto the one before (obs-fold),
//   which the reader joins without the blank that 5.2 asks for: known
//   deviations of the reader, kept as it documents them (the tunnel's
//   clients send neither; a value such as Content-length could change
//   meaning through either);
// - a line of blanks only, and a field Beast interprets and may refuse
//   (Content-Length, Transfer-Encoding, Connection, Upgrade,
//   Proxy-Connection), whose meaning is not the reader's business.
// Where only Beast takes a head, the reader must have refused it for its
// caps (head size, header count).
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
#include <cstdio>
#include <cstdlib>
#include <optional>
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

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "HttpRequestHeadFuzz: %s\n", what);
  std::abort();
}

// What Beast's request parser makes of the bytes: none when it refuses them
// or finds no complete head.
struct BeastHead {
  std::size_t used = 0;
  std::string method;
  std::string target;
  unsigned version = 0;
  // Names in lower case, values as Beast keeps them, in Beast's order.
  std::vector<std::pair<std::string, std::string>> fields;
};

std::optional<BeastHead> ReadWithBeast(const std::uint8_t* data, std::size_t size) {
  namespace http = boost::beast::http;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(HttpRequestHeadParser::kMaxHeadBytes));
  boost::beast::error_code ec;
  BeastHead head;
  head.used = parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_header_done()) return std::nullopt;
  const auto& request = parser.get();
  head.method = View(request.method_string());
  head.target = View(request.target());
  head.version = request.version();
  for (const auto& field : request) head.fields.emplace_back(Lower(View(field.name_string())), View(field.value()));
  return head;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The ways of a head that the reader takes and RFC 9112's strict grammar (and
// so Beast) does not, as listed at the top.
struct Leniencies {
  bool lineEnds = false;     // an LF without CR
  bool layout = false;       // leading empty lines, blanks around the request line's parts
  bool longVersion = false;  // more than one digit a side, a major version other than 1
  bool bareCr = false;       // a CR not before an LF
  bool folded = false;       // a line that begins with a blank after the request line
  bool interpreted = false;  // a field whose value Beast interprets
  bool blankLine = false;    // an empty line with blanks, a line of blanks only
};

Leniencies FindLeniencies(std::string_view head, const HttpRequestHead& request) {
  Leniencies found;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) found.lineEnds = true;
    if (head[i] == '\r' && (i + 1 >= head.size() || head[i + 1] != '\n')) found.bareCr = true;
  }
  if (!head.empty() && (head[0] == '\r' || head[0] == '\n' || IsBlank(head[0]))) found.layout = true;
  const std::size_t lineEnd = head.find('\n');
  const std::string_view requestLine = head.substr(0, lineEnd);
  std::size_t blanks = 0;
  for (std::size_t i = 0; i < requestLine.size(); ++i) {
    if (requestLine[i] == '\t' || (requestLine[i] == ' ' && i + 1 < requestLine.size() && IsBlank(requestLine[i + 1]))) {
      found.layout = true;
    }
    if (requestLine[i] == ' ') ++blanks;
  }
  if (blanks != 2) found.layout = true;
  if (!requestLine.empty() && (IsBlank(requestLine.back()) ||
                               (requestLine.back() == '\r' && requestLine.size() > 1 &&
                                IsBlank(requestLine[requestLine.size() - 2])))) {
    found.layout = true;
  }
  found.longVersion = request.versionMajor != 1 || request.versionMinor > 9;
  if (request.versionMajor <= 9 && request.versionMinor <= 9) {
    // A leading 0 ("HTTP/01.1") reads as one digit.
    const std::size_t at = requestLine.rfind("HTTP/");
    if (at != std::string_view::npos) {
      std::size_t digits = 0;
      for (std::size_t i = at + 5; i < requestLine.size() && requestLine[i] >= '0' && requestLine[i] <= '9'; ++i) ++digits;
      if (digits != 1) found.longVersion = true;
      const std::size_t dot = requestLine.find('.', at);
      digits = 0;
      for (std::size_t i = dot + 1; dot != std::string_view::npos && i < requestLine.size() && requestLine[i] >= '0' &&
                                    requestLine[i] <= '9';
           ++i) {
        ++digits;
      }
      if (digits != 1) found.longVersion = true;
    }
  }
  for (std::size_t at = lineEnd; at != std::string_view::npos && at + 1 < head.size(); at = head.find('\n', at + 1)) {
    const char next = head[at + 1];
    if (IsBlank(next)) found.folded = true;
    // A line of only blanks (and a CR) before its LF.
    std::size_t i = at + 1;
    bool blank = false;
    for (; i < head.size() && (IsBlank(head[i]) || head[i] == '\r'); ++i) blank = blank || IsBlank(head[i]);
    if (i < head.size() && head[i] == '\n' && blank) found.blankLine = true;
  }
  for (const auto& [name, value] : request.headers) {
    const std::string lower = Lower(name);
    if (lower == "content-length" || lower == "transfer-encoding" || lower == "connection" || lower == "upgrade" ||
        lower == "proxy-connection") {
      found.interpreted = true;
    }
  }
  return found;
}

// The input's bytes read by both: the same head where both take one, and
// where they differ, only for the differences the reader accepts.
void Differential(const std::uint8_t* data, std::size_t size, const HeadRunResult& ours) {
  const std::optional<BeastHead> beast = ReadWithBeast(data, size);
  const bool oursComplete = ours.result == HttpHeadResult::Complete;
  if (!oursComplete && !beast) return;
  if (!oursComplete) {
    // Only the reader's caps refuse what Beast takes.
    Require(ours.result == HttpHeadResult::Invalid &&
                (ours.request.headBytes > HttpRequestHeadParser::kMaxHeadBytes - 4 ||
                 ours.request.headers.size() >= HttpRequestHeadParser::kMaxHeaders),
            "Beast takes a head that the reader refuses");
    return;
  }
  const std::string_view head(reinterpret_cast<const char*>(data), ours.consumed);
  const Leniencies lenient = FindLeniencies(head, ours.request);
  const bool anyLeniency = lenient.lineEnds || lenient.layout || lenient.longVersion || lenient.bareCr ||
                           lenient.folded || lenient.interpreted || lenient.blankLine;
  if (!beast) {
    Require(anyLeniency || ours.consumed > HttpRequestHeadParser::kMaxHeadBytes - 4,
            "the reader takes a head that Beast refuses, for no accepted difference");
    return;
  }
  Require(beast->used == ours.consumed, "Beast and the reader take heads of different lengths");
  Require(beast->method == ours.request.method, "Beast reads another method");
  Require(beast->target == ours.request.uri, "Beast reads another target");
  if (!lenient.longVersion) {
    Require(beast->version == ours.request.versionMajor * 10 + ours.request.versionMinor, "Beast reads another version");
  }
  if (lenient.bareCr || lenient.folded) return;
  std::vector<std::pair<std::string, std::string>> fields = beast->fields;
  std::vector<std::pair<std::string, std::string>> read;
  for (const auto& [name, value] : ours.request.headers) read.emplace_back(Lower(name), TrimBlanks(value));
  const auto byName = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::stable_sort(fields.begin(), fields.end(), byName);
  std::stable_sort(read.begin(), read.end(), byName);
  Require(fields == read, "Beast reads other fields");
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
    Differential(data, size, whole);
  });
}
