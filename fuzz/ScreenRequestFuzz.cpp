// What a browser sends the screens page server: the request as the server
// reads it (header bounded, no body) and the server's decision on it, its
// target's token, and the page's socket messages (taps and typed texts,
// whose text is the message's end and valid UTF-8); and the texts the page is
// sent. Nothing may crash or read out of bounds; a token matches only itself;
// only a request with the token for the server's own host is answered with
// anything but 403, only a GET gets the page, an image or the socket, and the
// socket only for an upgrade from the page's own origin; a text leaves as a
// JSON string without raw control characters that JsonCpp reads back as the
// text itself (as U+FFFD where the text was no UTF-8).
#include "fuzz/FuzzSupport.h"
#include "platform/ui/ScreenElements.h"
#include "platform/ui/ScreenRequest.h"
#include "platform/PlatformString.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <json/reader.h>
#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace oxfuzz::screen_request_fuzz {

namespace {
const bool kQuiet = oxfuzz::QuietLogging();
constexpr std::string_view kToken = "00112233445566778899aabbccddeeff";
constexpr std::uint16_t kPort = 5959;
constexpr std::string_view kHost = "127.0.0.1:5959";
constexpr std::string_view kOrigin = "http://127.0.0.1:5959";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string_view View(boost::beast::string_view text) { return std::string_view(text.data(), text.size()); }

void CheckDecision(const boost::beast::http::request<boost::beast::http::empty_body>& request) {
  namespace http = boost::beast::http;
  oxplatform::ScreenRequestHead head;
  head.method = View(request.method_string());
  head.target = View(request.target());
  head.host = View(request[http::field::host]);
  head.origin = View(request[http::field::origin]);
  head.upgrade = boost::beast::websocket::is_upgrade(request);
  const oxplatform::ScreenDecision decision = oxplatform::DecideScreenRequest(head, kToken, kPort);
  const oxplatform::ScreenTarget target = oxplatform::ParseScreenTarget(head.target);
  const bool tokenShown = target.token && *target.token == kToken && head.host == kHost;
  if (decision.proven != tokenShown) std::abort();
  if (!tokenShown && decision.answer != oxplatform::ScreenAnswer::Forbidden) std::abort();
  using Answer = oxplatform::ScreenAnswer;
  const bool served = decision.answer == Answer::Page || decision.answer == Answer::Socket ||
                      decision.answer == Answer::Image;
  if (served && head.method != "GET") std::abort();
  if (decision.answer == Answer::Socket && (!head.upgrade || head.origin != kOrigin || target.path != "/ws")) {
    std::abort();
  }
  if (decision.answer == Answer::Page && target.path != "/") std::abort();
  if (decision.answer == Answer::Image && oxplatform::ParseScreenImagePath(target.path) != decision.image) std::abort();
}

std::size_t CountReplacements(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = text.find(kReplacement); at != std::string_view::npos;
       at = text.find(kReplacement, at + kReplacement.size())) {
    ++count;
  }
  return count;
}

void CheckQuote(const std::string& text) {
  const std::string quoted = oxplatform::JsonQuote(text);
  for (const char c : quoted) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '<') std::abort();
  }
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const std::string document = "[" + quoted + "]";
  Json::Value value;
  std::string errors;
  if (!reader->parse(document.data(), document.data() + document.size(), &value, &errors)) std::abort();
  if (!value.isArray() || value.size() != 1 || !value[0].isString()) std::abort();
  const std::string decoded = value[0].asString();
  // Nothing was replaced: the text comes back as it was; else its quote does. The text may hold the
  // replacement character itself, so only more of them in the result than in the text tell a replacement.
  const bool replaced = CountReplacements(decoded) > CountReplacements(text);
  if (!replaced && decoded != text) std::abort();
  if (oxplatform::JsonQuote(decoded) != quoted) std::abort();
}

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
    CheckDecision(parser.get());
  }
  const oxplatform::ScreenTarget raw = oxplatform::ParseScreenTarget(input);
  if (raw.path.size() > input.size()) std::abort();
  if (const auto id = oxplatform::ParseScreenTap(input); id && *id > 999999999999999999ull) std::abort();
  if (const auto typed = oxplatform::ParseScreenText(input)) {
    if (typed->id > 999999999999999999ull || typed->text.size() > input.size()) std::abort();
    if (input.substr(input.size() - typed->text.size()) != typed->text) std::abort();
    if (!oxplatform::PlatformString::CreateWithUtf8(typed->text)) std::abort();
  }
  CheckQuote(std::string(input));
  return 0;
}

}  // namespace oxfuzz::screen_request_fuzz
