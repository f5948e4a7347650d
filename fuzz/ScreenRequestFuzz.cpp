// What a browser sends the screens page server: the request as the server
// reads it (header bounded, no body), its target's token, and the page's
// socket messages. Nothing may crash or read out of bounds; a token matches
// only itself; texts leave as JSON strings without raw control characters.
#include "fuzz/FuzzSupport.h"
#include "platform/ui/ScreenElements.h"
#include "platform/ui/ScreenRequest.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace oxfuzz::screen_request_fuzz {

namespace {
const bool kQuiet = oxfuzz::QuietLogging();
constexpr std::string_view kToken = "00112233445566778899aabbccddeeff";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  namespace http = boost::beast::http;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(8 * 1024);
  parser.body_limit(0);
  parser.eager(true);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(input.data(), input.size()), ec);
  if (!ec && parser.is_header_done()) {
    const auto target = parser.get().target();
    const oxplatform::ScreenTarget parsed =
        oxplatform::ParseScreenTarget(std::string_view(target.data(), target.size()));
    if (parsed.token && oxplatform::ScreenTokenMatches(*parsed.token, kToken) && *parsed.token != kToken) std::abort();
    oxplatform::ParseScreenImagePath(parsed.path);
  }
  const oxplatform::ScreenTarget raw = oxplatform::ParseScreenTarget(input);
  if (raw.path.size() > input.size()) std::abort();
  if (const auto id = oxplatform::ParseScreenTap(input); id && *id > 999999999999999999ull) std::abort();
  const std::string quoted = oxplatform::JsonQuote(std::string(input));
  for (const char c : quoted) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '<') std::abort();
  }
  return 0;
}

}  // namespace oxfuzz::screen_request_fuzz
