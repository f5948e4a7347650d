#pragma once
// What the screens page sends the device, read from untrusted bytes: the
// request target ("/path?t=TOKEN&...") and the page's messages ("tap 17",
// "text 17 hello").
// Pure functions, any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oxplatform {

struct ScreenTarget {
  std::string path;
  // The value of the first "t" parameter, as sent; none without one.
  std::optional<std::string> token;
};

ScreenTarget ParseScreenTarget(std::string_view target);
// Compares in a time that does not depend on where the texts differ.
bool ScreenTokenMatches(std::string_view given, std::string_view token);
// "tap N" with N a decimal id of at most 18 digits; none for anything else.
std::optional<std::uint64_t> ParseScreenTap(std::string_view message);
struct ScreenText {
  std::uint64_t id = 0;
  std::string text;  // UTF-8
};
// "text N TEXT": N as for a tap, one blank, then the text to type (any UTF-8,
// the empty text too); none for anything else, also for a text that is no
// UTF-8.
std::optional<ScreenText> ParseScreenText(std::string_view message);
// "/image/N" with N as above; none for any other path.
std::optional<std::uint64_t> ParseScreenImagePath(std::string_view path);

// What the server reads of a request head to decide its answer.
struct ScreenRequestHead {
  std::string_view method;  // as sent ("GET")
  std::string_view target;
  std::string_view host;    // the Host field
  std::string_view origin;  // the Origin field
  bool upgrade = false;     // a WebSocket upgrade request (HTTP/1.1 GET with its fields)
};

enum class ScreenAnswer { Forbidden, MethodNotAllowed, Page, Socket, Image, NotFound };

struct ScreenDecision {
  ScreenAnswer answer = ScreenAnswer::Forbidden;
  std::uint64_t image = 0;  // the index, for Image
  // Whether the request carried the server's token for its own host: only
  // such a connection may take one of the page's connections.
  bool proven = false;
};

// The answer to a request head for the server of `token` listening on
// 127.0.0.1:`port`: the token and the exact host first (else Forbidden),
// then GET only, then "/" the page, "/ws" the socket (an upgrade from the
// page's own origin, else Forbidden), "/image/N" an image, anything else
// NotFound.
ScreenDecision DecideScreenRequest(const ScreenRequestHead& head, std::string_view token, std::uint16_t port);

}  // namespace oxplatform
