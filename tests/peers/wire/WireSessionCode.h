#pragma once
// A session code as people type it and the peers pass it ("s12-345-678",
// "S12345678", "12345678": an optional leading s, digits, dashes between
// them), and the SRP identifier the lab's backend and the partner agree on
// for its password: the code's number in decimal (nothing fixes the
// backend's choice; the device takes the identifier the partner logs in with).

#include <cstdint>
#include <optional>
#include <string>

namespace oxtest::peers {

// The code's number; none for any other text or a number past 31 bits.
inline std::optional<std::int32_t> ReadWireSessionCode(const std::string& text) {
  std::size_t at = (!text.empty() && (text[0] == 's' || text[0] == 'S')) ? 1 : 0;
  std::int64_t number = 0;
  std::size_t digits = 0;
  bool dashAllowed = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '-' && dashAllowed) {
      dashAllowed = false;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
    if (++digits > 10 || number > INT32_MAX) return std::nullopt;
    dashAllowed = true;
  }
  if (digits == 0 || !dashAllowed) return std::nullopt;
  return static_cast<std::int32_t>(number);
}

inline std::wstring WireSessionCodeIdentifier(std::int32_t code) { return std::to_wstring(code); }

}  // namespace oxtest::peers
