#pragma once
// What the screens page sends the device, read from untrusted bytes: the
// request target ("/path?t=TOKEN&...") and the page's messages ("tap 17").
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
// "/image/N" with N as above; none for any other path.
std::optional<std::uint64_t> ParseScreenImagePath(std::string_view path);

}  // namespace oxplatform
