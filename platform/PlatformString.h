#pragma once
// The platform's string object: an immutable sequence of UTF-16 code units
// (which may hold unpaired surrogates, as the platform's strings can). Shared
// through PlatformStringRef the way the platform shares reference-counted
// objects; a null reference stands for nil.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace oxplatform {

class PlatformString;
using PlatformStringRef = std::shared_ptr<const PlatformString>;

class PlatformString {
 public:
  PlatformString() = default;
  explicit PlatformString(std::u16string units) : m_units(std::move(units)) {}

  // UTF-8 bytes; null when they are not valid UTF-8.
  static PlatformStringRef CreateWithUtf8(std::string_view utf8);
  // UTF-32LE bytes (no byte-order mark); null when a value is no Unicode
  // scalar value or the byte count is not a multiple of 4.
  static PlatformStringRef CreateWithUtf32LE(const void* bytes, size_t size);
  // Like the UTF-8 form but never null: invalid input gives the empty string.
  static PlatformStringRef StringWithUtf8(std::string_view utf8);
  static PlatformStringRef Make(std::u16string units);

  size_t Length() const { return m_units.size(); }
  const std::u16string& Utf16() const { return m_units; }

  // UTF-32LE bytes; characters that cannot be encoded (unpaired surrogates)
  // are written as the loss byte widened to one character.
  std::string GetBytesUtf32LE(char lossByte) const;
  // UTF-32LE bytes without loss; none when an unpaired surrogate is present.
  std::optional<std::string> DataUsingUtf32LE() const;
  // UTF-8; unpaired surrogates come out as U+FFFD.
  std::string ToUtf8() const;

  // The text read as a number, by the platform's text rules: leading white
  // space skipped, an optional sign, then the leading decimal digits (the
  // value saturates at the 64-bit limits); 0 when no digit follows.
  std::int64_t integerValue() const;
  // The text read as a flag: after leading white space, an optional sign and
  // any zeros, true when the next character is Y, y, T, t or a digit 1-9;
  // false otherwise (the empty text included).
  bool boolValue() const;

  bool operator==(const PlatformString& other) const { return m_units == other.m_units; }

 private:
  std::u16string m_units;
};

}  // namespace oxplatform
