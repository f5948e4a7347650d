/*
 * Decides how a request is answered and decodes the page's messages, with no I/O and no shared
 * state. DecideScreenRequest cuts the target apart, checks token and host, and only then looks at
 * method and path. The tap, text and image parsers share one number reader, and malformed input
 * comes back as an empty optional.
 */
#include "platform/ui/ScreenRequest.h"

#include <string>

#include "platform/Utf8.h"

namespace oxplatform {
namespace {

// Eighteen digits stay below 10^18, so the sum cannot overflow 64 bits. Signs and blanks are
// refused; leading zeros pass, so "007" gives 7.
std::optional<std::uint64_t> Decimal(std::string_view digits) {
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

ScreenTarget ParseScreenTarget(std::string_view target) {
  ScreenTarget parsed;
  const size_t query = target.find('?');
  parsed.path = std::string(target.substr(0, query));
  if (query == std::string_view::npos) return parsed;
  std::string_view rest = target.substr(query + 1);
  const size_t fragment = rest.find('#');
  rest = rest.substr(0, fragment);
  // For "a=1&t=ab&t=cd" the first pair is skipped and "ab" is returned; the second t is not
  // reached. Values are not percent-decoded.
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    if (pair.substr(0, 2) == "t=") {
      parsed.token = std::string(pair.substr(2));
      return parsed;
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return parsed;
}

bool ScreenTokenMatches(std::string_view given, std::string_view token) {
  if (given.size() != token.size() || token.empty()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < token.size(); ++i) {
    // Gathers differing bits instead of returning at the first one; only equal texts leave zero.
    difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  }
  return difference == 0;
}

std::optional<std::uint64_t> ParseScreenTap(std::string_view message) {
  constexpr std::string_view kTap = "tap ";
  if (message.substr(0, kTap.size()) != kTap) return std::nullopt;
  return Decimal(message.substr(kTap.size()));
}

std::optional<ScreenText> ParseScreenText(std::string_view message) {
  constexpr std::string_view kText = "text ";
  if (message.substr(0, kText.size()) != kText) return std::nullopt;
  const std::string_view rest = message.substr(kText.size());
  // Only the first blank divides: "text 17 a b" carries "a b", and "text 17 " carries an empty
  // text.
  const size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const auto id = Decimal(rest.substr(0, blank));
  if (!id) return std::nullopt;
  const std::string_view text = rest.substr(blank + 1);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  // Only checks the encoding; the loop relies on ReadUtf8 moving p forward on success.
  while (p < end) {
    std::uint32_t cp = 0;
    if (!ReadUtf8(p, end, cp)) return std::nullopt;
  }
  return ScreenText{*id, std::string(text)};
}

std::optional<std::uint64_t> ParseScreenImagePath(std::string_view path) {
  constexpr std::string_view kImage = "/image/";
  if (path.substr(0, kImage.size()) != kImage) return std::nullopt;
  return Decimal(path.substr(kImage.size()));
}

ScreenDecision DecideScreenRequest(const ScreenRequestHead& head, std::string_view token, std::uint16_t port) {
  ScreenDecision decision;
  const ScreenTarget target = ParseScreenTarget(head.target);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  // The defaults, Forbidden and not proven, are the refusal.
  if (!target.token || !ScreenTokenMatches(*target.token, token) || head.host != host) return decision;
  // Set before the method and path checks, so a MethodNotAllowed or NotFound answer also counts as
  // proven.
  decision.proven = true;
  if (head.method != "GET") {
    decision.answer = ScreenAnswer::MethodNotAllowed;
    return decision;
  }
  if (target.path == "/ws") {
    decision.answer = head.upgrade && head.origin == "http://" + host ? ScreenAnswer::Socket : ScreenAnswer::Forbidden;
    return decision;
  }
  if (target.path == "/") {
    decision.answer = ScreenAnswer::Page;
    return decision;
  }
  if (const auto index = ParseScreenImagePath(target.path)) {
    decision.answer = ScreenAnswer::Image;
    decision.image = *index;
    return decision;
  }
  decision.answer = ScreenAnswer::NotFound;
  return decision;
}

}  // namespace oxplatform
