/*
 * Reads an HTTP request head one byte at a time through a state machine, so a head may arrive
 * split at any point. ReadRequestHead hands the input to ParseRequestHead, which feeds each
 * contiguous range to Parse, and that steps ParseHeadByte until the head is complete, invalid or
 * out of bytes. State number and partly filled request belong to the caller and must be passed
 * back unchanged while the result is Incomplete. Because the fields are appended to, a new head
 * needs a fresh request as well as state 0. The text helpers at the end work on bytes, without a
 * locale.
 */
#include "transport/connection/HttpRequestHeadParser.h"

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace oxasiolib {
namespace {

// The classes of a byte, taken as a signed character: every byte from 0x80
// up is negative, so neither control nor ASCII.
bool HeadByteIsControl(std::uint8_t byte) {
  // For example, 0xE9 becomes -23. Such bytes are thus accepted in a URI or header value but
  // refused in a method or header name.
  const auto c = static_cast<signed char>(byte);
  return (c >= 0 && c <= 31) || c == 127;
}

bool HeadByteIsAscii(std::uint8_t byte) { return static_cast<signed char>(byte) >= 0; }

bool HeadByteIsSeparator(std::uint8_t byte) {
  switch (byte) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':': case '\\': case '"':
    case '/': case '[': case ']': case '?': case '=': case '{': case '}': case ' ': case '\t':
      return true;
    default:
      return false;
  }
}

bool HeadByteIsToken(std::uint8_t byte) {
  return HeadByteIsAscii(byte) && !HeadByteIsControl(byte) && !HeadByteIsSeparator(byte);
}

bool HeadByteIsBlank(std::uint8_t byte) { return byte == ' ' || byte == '\t'; }

bool HeadByteIsDigit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

// The reader's states, by name.
struct HttpHeadState {
  // The numbers matter: callers store them between reads, 0 is the start that ReadRequestHead
  // restores, and VersionH to VersionT2 must stay consecutive because the parser steps through
  // them by increment.
  enum : std::uint32_t {
    BeforeMethod = 0,
    Method = 1,
    BeforeUri = 2,
    Uri = 3,
    BeforeVersion = 4,
    VersionH = 5,
    VersionT1 = 6,
    VersionT2 = 7,
    VersionP = 8,
    MajorFirst = 9,
    Major = 10,
    MinorFirst = 11,
    Minor = 12,
    LineStart = 13,
    Continuation = 14,
    HeaderName = 15,
    AfterColon = 16,
    HeaderValue = 17,
  };
};

// The first byte of a value (or of its continuation) after the blanks that
// are skipped: LF ends an empty line, a control byte is invalid.
HttpHeadResult StartHeadValue(std::uint32_t& state, HttpRequestHead& request, std::uint8_t byte) {
  if (byte == '\n') {
    state = HttpHeadState::LineStart;
    return HttpHeadResult::Incomplete;
  }
  if (HeadByteIsControl(byte)) return HttpHeadResult::Invalid;
  // Needs an existing header. Both callers ensure it: a continuation is refused before the first
  // header, and a colon is reached only after a name was stored.
  request.headers.back().second.push_back(static_cast<char>(byte));
  state = HttpHeadState::HeaderValue;
  return HttpHeadResult::Incomplete;
}

// A version number takes one more digit; false when it would pass what the
// number holds (a version is never wrapped into another).
bool AppendVersionDigit(std::uint32_t& number, std::uint8_t digit) {
  const std::uint32_t value = digit - '0';
  // Tests before multiplying, so nothing wraps. With number 429496729, digit 5 gives the limit
  // (4294967295 - 5) / 10 = 429496729 and is taken, making 4294967295; digit 6 gives the limit
  // 429496728 and is refused.
  if (number > (std::numeric_limits<std::uint32_t>::max() - value) / 10u) return false;
  number = number * 10u + value;
  return true;
}

// One byte; Incomplete to go on.
HttpHeadResult ParseHeadByte(std::uint32_t& state, HttpRequestHead& request, std::uint8_t byte) {
  constexpr HttpHeadResult kMore = HttpHeadResult::Incomplete;
  constexpr HttpHeadResult kInvalid = HttpHeadResult::Invalid;
  switch (state) {
    case HttpHeadState::BeforeMethod:
      // Empty lines and blanks ahead of the method are skipped, though they still count towards
      // the head's size limit.
      if (byte == '\r' || byte == '\n' || HeadByteIsBlank(byte)) return kMore;
      if (!HeadByteIsToken(byte)) return kInvalid;
      request.method.push_back(static_cast<char>(byte));
      state = HttpHeadState::Method;
      return kMore;
    case HttpHeadState::Method:
      if (HeadByteIsBlank(byte)) {
        state = HttpHeadState::BeforeUri;
        return kMore;
      }
      if (!HeadByteIsToken(byte)) return kInvalid;
      request.method.push_back(static_cast<char>(byte));
      return kMore;
    case HttpHeadState::BeforeUri:
      if (HeadByteIsBlank(byte)) return kMore;
      if (HeadByteIsControl(byte)) return kInvalid;
      request.uri.push_back(static_cast<char>(byte));
      state = HttpHeadState::Uri;
      return kMore;
    case HttpHeadState::Uri:
      if (HeadByteIsBlank(byte)) {
        state = HttpHeadState::BeforeVersion;
        return kMore;
      }
      // CR and LF are control bytes, so a request line that ends right after the URI, without a
      // version, is invalid.
      if (HeadByteIsControl(byte)) return kInvalid;
      request.uri.push_back(static_cast<char>(byte));
      return kMore;
    case HttpHeadState::BeforeVersion:
      if (HeadByteIsBlank(byte)) return kMore;
      if (byte != 'H') return kInvalid;
      state = HttpHeadState::VersionH;
      return kMore;
    case HttpHeadState::VersionH:
    case HttpHeadState::VersionT1:
      if (byte != 'T') return kInvalid;
      // Moves 5 to 6 on the first T and 6 to 7 on the second, which lets both states share this
      // code.
      ++state;
      return kMore;
    case HttpHeadState::VersionT2:
      if (byte != 'P') return kInvalid;
      state = HttpHeadState::VersionP;
      return kMore;
    case HttpHeadState::VersionP:
      if (byte != '/') return kInvalid;
      request.versionMajor = 0;
      request.versionMinor = 0;
      state = HttpHeadState::MajorFirst;
      return kMore;
    case HttpHeadState::MajorFirst:
      // At least one digit is required, so "HTTP/.1" fails here. The minor number has the same
      // rule.
      if (!HeadByteIsDigit(byte)) return kInvalid;
      request.versionMajor = byte - '0';
      state = HttpHeadState::Major;
      return kMore;
    case HttpHeadState::Major:
      if (HeadByteIsDigit(byte)) {
        if (!AppendVersionDigit(request.versionMajor, byte)) return kInvalid;
        return kMore;
      }
      if (byte != '.') return kInvalid;
      state = HttpHeadState::MinorFirst;
      return kMore;
    case HttpHeadState::MinorFirst:
      if (!HeadByteIsDigit(byte)) return kInvalid;
      request.versionMinor = byte - '0';
      state = HttpHeadState::Minor;
      return kMore;
    case HttpHeadState::Minor:
      if (HeadByteIsDigit(byte)) {
        if (!AppendVersionDigit(request.versionMinor, byte)) return kInvalid;
        return kMore;
      }
      // CR leaves the state alone and LF alone ends the line, so both CRLF and bare LF endings are
      // accepted.
      if (byte == '\r' || HeadByteIsBlank(byte)) return kMore;
      if (byte != '\n') return kInvalid;
      state = HttpHeadState::LineStart;
      return kMore;
    case HttpHeadState::LineStart:
      // LF at the start of a line is the empty line that ends the head. In "GET / HTTP/1.1"
      // followed by two LFs, the first leads here from Minor and the second completes.
      if (byte == '\n') return HttpHeadResult::Complete;
      if (byte == '\r') return kMore;
      if (HeadByteIsBlank(byte)) {
        // A line that begins with a blank continues the previous header's value; before the first
        // header there is nothing to continue.
        if (request.headers.empty()) return kInvalid;
        state = HttpHeadState::Continuation;
        return kMore;
      }
      if (!HeadByteIsToken(byte)) return kInvalid;
      // Checked before the header is added, so the list never grows beyond the limit. Continuation
      // lines add no entry and are bounded by the head's size only.
      if (request.headers.size() >= HttpRequestHeadParser::kMaxHeaders) return kInvalid;
      // The pair is stored from the first byte of the name, with an empty value, so the later
      // states can append to the last header.
      request.headers.emplace_back(std::string(1, static_cast<char>(byte)), std::string());
      state = HttpHeadState::HeaderName;
      return kMore;
    case HttpHeadState::Continuation:
      if (HeadByteIsBlank(byte) || byte == '\r') return kMore;
      return StartHeadValue(state, request, byte);
    case HttpHeadState::HeaderName:
      // Must come before the token test, because the colon is itself a separator and would be
      // refused there.
      if (byte == ':') {
        state = HttpHeadState::AfterColon;
        return kMore;
      }
      if (!HeadByteIsToken(byte)) return kInvalid;
      request.headers.back().first.push_back(static_cast<char>(byte));
      return kMore;
    case HttpHeadState::AfterColon:
      // Only one blank after the colon is dropped, since HeaderValue keeps blanks: "A: b" gives
      // "b", while two blanks give a value starting with one. A CR here followed by LF leaves the
      // value empty.
      if (HeadByteIsBlank(byte) || byte == '\r') {
        state = HttpHeadState::HeaderValue;
        return kMore;
      }
      return StartHeadValue(state, request, byte);
    case HttpHeadState::HeaderValue:
      if (byte == '\n') {
        state = HttpHeadState::LineStart;
        return kMore;
      }
      if (byte == '\r') return kMore;
      // Tab counts as a control byte but is allowed inside a value, hence the exception.
      if (byte != '\t' && HeadByteIsControl(byte)) return kInvalid;
      request.headers.back().second.push_back(static_cast<char>(byte));
      return kMore;
    // The state is a plain number held by the caller, so one outside the enumeration is answered
    // with Invalid.
    default:
      return kInvalid;
  }
}

}  // namespace

// Returns how many bytes were used, including the one that completed or broke the head. If a
// 100-byte buffer starts with a 60-byte head, the result is 60 and the other 40 are not looked at.
// With no bytes the result is Incomplete.
std::size_t HttpRequestHeadParser::Parse(HttpHeadResult& result, std::uint32_t& state, HttpRequestHead& request,
                                         const std::uint8_t* data, std::size_t length) {
  result = HttpHeadResult::Incomplete;
  std::size_t consumed = 0;
  while (consumed < length) {
    const std::uint8_t byte = data[consumed++];
    // The count lives in the request and so runs across calls: a head sent in tiny pieces meets
    // the same limit. Exactly kMaxHeadBytes bytes are still accepted.
    if (++request.headBytes > kMaxHeadBytes) {
      result = HttpHeadResult::Invalid;
      break;
    }
    result = ParseHeadByte(state, request, byte);
    if (result != HttpHeadResult::Incomplete) break;
  }
  return consumed;
}

std::size_t ParseRequestHead(HttpHeadResult& result, std::uint32_t& state, HttpRequestHead& request,
                             ICmdBuffer& input) {
  result = HttpHeadResult::Incomplete;
  std::size_t consumed = 0;
  for (const auto& range : input.GetDataBuffers()) {
    if (range.size() == 0) continue;
    consumed += HttpRequestHeadParser::Parse(result, state, request, static_cast<const std::uint8_t*>(range.data()),
                                             range.size());
    if (result != HttpHeadResult::Incomplete) break;
  }
  // Consumed once, after the loop, so the ranges are not altered while they are being walked.
  // Bytes behind a complete head stay in the input for the next reader.
  input.Consume(consumed);
  return consumed;
}

HttpHeadResult ReadRequestHead(ICmdBuffer& input, std::uint32_t& state, HttpRequestHead& request,
                               std::wstring_view who, const boost::asio::ip::address& remote) {
  constexpr std::size_t kDumpBytes = 1024;
  std::vector<std::uint8_t> examined;
  // Copied before parsing because parsing consumes the input, and only when the log level would
  // let the dump be written. It holds bytes of this call's input, not those of earlier reads.
  if (oxhelper::GetLogLevel() <= 100) {
    for (const auto& range : input.GetDataBuffers()) {
      const auto* bytes = static_cast<const std::uint8_t*>(range.data());
      // Takes no more than the room left: ranges of 1000 and 500 bytes contribute 1000 and 24.
      examined.insert(examined.end(), bytes, bytes + std::min(range.size(), kDumpBytes - examined.size()));
      if (examined.size() == kDumpBytes) break;
    }
  }
  HttpHeadResult result = HttpHeadResult::Incomplete;
  ParseRequestHead(result, state, request, input);
  if (result == HttpHeadResult::Invalid) {
    // Back to the start state, so the stored number does not carry a finished or failed head into
    // the next one. An Incomplete result leaves it untouched.
    state = 0;
    if (oxhelper::GetLogLevel() <= 100) {
      oxhelper::LogFormatted(boost::wformat(L"%1%::HandleReadInternal(): Http-Header could not be parsed. RemoteIP: "
                                            L"%2% Buffer(max 1KiB):\n%3%") %
                                 std::wstring(who) % oxhelper::StringToWString(remote.to_string()) %
                                 oxhelper::HexDump(examined.data(), examined.size()),
                             100);
    }
  } else if (result == HttpHeadResult::Complete) {
    state = 0;
    // Waits for the complete head, because an escape may be split between two reads.
    httptext::ReplaceEscapes(request.uri);
  }
  return result;
}

namespace httptext {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Folds only A to Z, independent of the locale; bytes from 0x80 up must match exactly.
  const auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool EndsWith(std::string_view text, std::string_view end) {
  // The length test comes first because the subtraction is unsigned and would wrap for a shorter
  // text. An empty end matches every text.
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Decodes just these three escapes, written with capital hex digits: "a%3Db%26c" becomes "a=b&c",
// while "%3d" and "%20" stay as they are.
void ReplaceEscapes(std::string& uri) {
  static constexpr std::pair<std::string_view, std::string_view> kEscapes[] = {{"%3D", "="}, {"%3F", "?"}, {"%26", "&"}};
  for (const auto& [from, to] : kEscapes) {
    std::size_t at = 0;
    while ((at = uri.find(from, at)) != std::string::npos) {
      uri.replace(at, from.size(), to);
      // Steps over the inserted character. None of the replacements occurs in an escape, so one
      // pass cannot create work for a later one.
      at += to.size();
    }
  }
}

// Accepts one optional sign and then decimal digits only; an empty text or a lone sign gives no
// value.
std::optional<std::uint32_t> ParseUInt32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
    // "4294967295" passes and "4294967296" does not.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  const auto result = static_cast<std::uint32_t>(value);
  // A minus sign negates modulo 2^32, so "-1" gives 4294967295 rather than an error.
  return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

std::wstring Widen(std::string_view bytes) {
  std::wstring text;
  text.reserve(bytes.size());
  // Each byte becomes the character of the same number, 0xE9 giving U+00E9; no UTF-8 is decoded.
  // Without the cast to unsigned char, a signed char would be sign-extended into a different
  // character.
  for (const char c : bytes) text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace httptext

}  // namespace oxasiolib
