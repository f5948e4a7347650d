/*
 * Turns a text into a URL and hands it to the application. openAsURL decodes the percent escapes,
 * requires the bytes to be UTF-8, escapes them afresh and passes the result to openURLString,
 * which checks the characters before the hand-over. Decoding first keeps an escaped text from
 * being escaped twice: "a%20b" becomes "a b" and then "a%20b" again.
 */
#include "core/runtime/OpenAsURL.h"

#include <cstring>

#include "platform/Application.h"
#include "platform/Utf8.h"

namespace oxhelper {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsUtf8(const std::string& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  std::uint32_t cp = 0;
  while (p < end) {
    if (!oxplatform::ReadUtf8(p, end, cp)) return false;
  }
  return true;
}

// Characters a URL text holds as they are: letters, digits and the URL
// punctuation; everything else must come escaped.
bool IsUrlCharacter(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  // "%" passes this test, so both callers treat it themselves: IsUrlText wants two hex digits
  // after it, and the escaping function turns it into "%25".
  return std::strchr("\"<>\\^`{|}", c) == nullptr;
}

bool IsUrlText(const std::string& text) {
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!IsUrlCharacter(c)) return false;
    if (c == '%' && (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> StringByRemovingPercentEscapes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // The check waits for the whole output because one character can span several escapes: in
  // "%C3%A9" neither byte is UTF-8 alone.
  if (!IsUtf8(out)) return std::nullopt;
  return out;
}

std::string StringByAddingPercentEscapesKeepingHash(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '%' && IsUrlCharacter(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

bool openURLString(const std::string& text) {
  if (!IsUrlText(text)) return false;
  // True means that the text was handed over, not that anything opened.
  oxplatform::Application::Shared().openURL(text);
  return true;
}

bool openAsURL(const std::string& text) {
  const std::optional<std::string> plain = StringByRemovingPercentEscapes(text);
  if (!plain) return false;
  // After escaping, only an empty text can still fail the check in openURLString.
  return openURLString(StringByAddingPercentEscapesKeepingHash(*plain));
}

}  // namespace oxhelper
