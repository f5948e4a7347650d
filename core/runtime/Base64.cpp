/*
 * Converts bytes to Base64 and back, for narrow and wide text, with one template for each
 * direction. Both move 24 bits at a time, as three bytes or four 6-bit values. The public
 * functions choose the string type or the white-space test, and the tuple overloads only repackage
 * the bytes.
 */
#include "core/runtime/Base64.h"

#include <cwctype>

namespace oxhelper {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

template <class String>
String Encode(const void* data, size_t size) {
  String out;
  if (!data || size == 0) return out;
  const auto* p = static_cast<const uint8_t*>(data);
  // The exact length, padding included: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // The first byte goes on top. "Man" is 0x4D616E, which splits into 19, 22, 5 and 46 and gives
    // "TWFu".
    const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const size_t rest = size - i;
  // A short tail is filled with zero bits: "M" alone is 0x4D0000, so 19 and 16 give "TQ" and two
  // "=" complete the group.
  if (rest == 1) {
    const uint32_t v = uint32_t(p[i]) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back('=');
    out.push_back('=');
  } else if (rest == 2) {
    const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

int ValueOf(uint32_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsNarrowSpace(uint32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// Unicode white space, independent of the C library's current locale.
bool IsWideSpace(uint32_t c) {
  if (IsNarrowSpace(c)) return true;
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return (c >= 0x2000 && c <= 0x200A) || std::iswspace(static_cast<wint_t>(c)) != 0;
  }
}

template <class Char, class IsSpace>
std::string Decode(std::basic_string_view<Char> text, IsSpace isSpace) {
  std::string out;
  // An upper bound: skipped white space and an early end only make the result shorter.
  out.reserve((text.size() + 3) / 4 * 3);
  uint32_t group = 0;
  int count = 0;
  for (Char ch : text) {
    const auto c = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(ch));
    if (isSpace(c)) continue;
    const int value = ValueOf(c);
    if (value < 0) break;  // "=" and every character outside the alphabet end the decoding
    group = (group << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      out.push_back(static_cast<char>((group >> 16) & 0xFF));
      out.push_back(static_cast<char>((group >> 8) & 0xFF));
      out.push_back(static_cast<char>(group & 0xFF));
      group = 0;
      count = 0;
    }
  }
  // Two characters left over hold one whole byte and three hold two; a single one has only 6 bits
  // and is dropped. The shift moves them to where a full group would have them: "TQ" is 0x4D0,
  // shifted by 12 it is 0x4D0000, and the top byte is "M". Padding is therefore not required.
  if (count > 1) {
    group <<= 6 * (4 - count);
    out.push_back(static_cast<char>((group >> 16) & 0xFF));
    if (count == 3) out.push_back(static_cast<char>((group >> 8) & 0xFF));
  }
  return out;
}

}  // namespace

std::string Base64Encode(const void* data, size_t size) { return Encode<std::string>(data, size); }
// The tuple holds the size first and the bytes second; a null pointer encodes to an empty string.
std::string Base64Encode(const ByteArrayTuple& bytes) { return Base64Encode(bytes.second.get(), bytes.first); }
std::wstring Base64EncodeW(const void* data, size_t size) { return Encode<std::wstring>(data, size); }
std::wstring Base64EncodeW(const ByteArrayTuple& bytes) { return Base64EncodeW(bytes.second.get(), bytes.first); }

std::string Base64DecodeToString(std::string_view text) { return Decode(text, IsNarrowSpace); }
std::string Base64DecodeToString(std::wstring_view text) { return Decode(text, IsWideSpace); }
ByteArrayTuple Base64Decode(std::string_view text) { return MakeByteArrayTuple(Base64DecodeToString(text)); }
ByteArrayTuple Base64Decode(std::wstring_view text) { return MakeByteArrayTuple(Base64DecodeToString(text)); }

}  // namespace oxhelper
