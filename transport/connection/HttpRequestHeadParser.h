#pragma once
// The reader of HTTP/1.x request heads for the device's HTTP server
// connections (the tunnel's server end, the metrics connection). It takes the
// bytes one at a time and keeps its place in a small state value (0 to 17)
// between reads, so a head may arrive in any number of pieces; it reports
// whether the head is complete, still incomplete or invalid, and how many
// bytes it took. It knows nothing of paths, query keys or header meanings.
//
// Lines may end with LF alone; CR is dropped wherever it is allowed. Leading
// empty lines are skipped. Only the first blank after a header's colon is
// skipped, so a value written after two blanks begins with one. A line that
// begins with a blank continues the previous header's value. Bytes from 0x80
// up are not ASCII: a URI takes them, a method or header name does not.
//
// A peer cannot make a head grow without bound: a head (request line and
// empty lines before it included) of more than 16 KiB, or with more than 100
// headers, is invalid.

#include "transport/buffers/ICmdBuffer.h"

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxasiolib {

// What the reader made of a request head so far.
struct HttpRequestHead {
  std::string method;
  std::string uri;
  // Set to 0 when "HTTP/" was read, then built digit by digit; a number past
  // 32 bits makes the head invalid.
  std::uint32_t versionMajor = 0;
  std::uint32_t versionMinor = 0;
  // Name and value, in arrival order; duplicates are kept.
  std::vector<std::pair<std::string, std::string>> headers;
  // Bytes the reader took for this head so far (for its size limit).
  std::size_t headBytes = 0;

  void Clear() { *this = HttpRequestHead(); }
  bool operator==(const HttpRequestHead&) const = default;
};

enum class HttpHeadResult : int { Invalid = 0, Complete = 1, Incomplete = 2 };

class HttpRequestHeadParser {
 public:
  // The largest head and the most headers a head may have.
  static constexpr std::size_t kMaxHeadBytes = 16 * 1024;
  static constexpr std::size_t kMaxHeaders = 100;
  // The state values run from 0 (before the method) to this one.
  static constexpr std::uint32_t kLastState = 17;

  HttpRequestHeadParser() = delete;

  // Reads bytes from `data` until they are exhausted or the head is found
  // complete or invalid; returns how many it took (the final LF of a complete
  // head, or the byte that made it invalid, included). Leaves `state` as it
  // ends; the caller sets it back to 0 after a complete or invalid head.
  static std::size_t Parse(HttpHeadResult& result, std::uint32_t& state, HttpRequestHead& request,
                           const std::uint8_t* data, std::size_t length);
};

// As Parse, over the buffer's payload; the bytes taken leave the buffer, the
// bytes after a complete head (a body, a pipelined request) stay in it.
std::size_t ParseRequestHead(HttpHeadResult& result, std::uint32_t& state, HttpRequestHead& request,
                             ICmdBuffer& input);

// The head reading of both server connections: everything buffered goes to
// the reader, and what it took leaves the buffer (so Incomplete means the
// buffer is empty). An invalid head is logged at level 100 as "<who>::
// HandleReadInternal(): Http-Header could not be parsed. RemoteIP: ..." with
// a hex dump of at most 1 KiB from the first byte examined; a complete head
// gets its URI's escapes replaced (httptext::ReplaceEscapes). The state goes
// back to 0 after a complete or invalid head.
HttpHeadResult ReadRequestHead(ICmdBuffer& input, std::uint32_t& state, HttpRequestHead& request,
                               std::wstring_view who, const boost::asio::ip::address& remote);

// What both server connections do with a parsed head.
namespace httptext {

// Equal without regard to ASCII letter case, and of the same length.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EndsWith(std::string_view text, std::string_view end);
// Every "%3D" becomes "=", then every "%3F" "?", then every "%26" "&"
// (upper-case hex only; nothing else is decoded).
void ReplaceEscapes(std::string& uri);
// An unsigned 32-bit decimal: digits only, after at most one "+" or "-" (a
// "-" negates modulo 2^32); empty, other characters or an overflow fail.
std::optional<std::uint32_t> ParseUInt32(std::string_view text);
// Bytes of the wire as text for log lines, one character per byte.
std::wstring Widen(std::string_view bytes);

}  // namespace httptext

}  // namespace oxasiolib
