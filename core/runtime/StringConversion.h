#pragma once
// Text utilities of the core: conversions between wide strings (UTF-32, one
// code point per element), UTF-8 narrow strings and UTF-16, integer parsing
// from wide text, diagnostic hex formats and JSON string escaping.
//
// Lenient conversions drop a malformed sequence together with the unit at
// which it turned out to be malformed, and go on after it; they never fail.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oxhelper {

// The wide texts "true" and "false".
extern const std::wstring kTrueString;
extern const std::wstring kFalseString;

// Lenient conversions.
std::wstring StringToWString(std::string_view utf8);
std::string WStringToString(std::wstring_view wide);
std::wstring Utf16ToWString(std::u16string_view utf16);
std::u16string WStringToUtf16(std::wstring_view wide);

// Strict conversion first; on a malformed sequence the result is empty unless
// ignoreFailure is set, in which case the lenient result is cut at its first NUL.
// Utf82WString also writes a level-400 line on failure.
std::wstring Utf82WString(std::string_view utf8, bool ignoreFailure);
std::string WString2Utf8(std::wstring_view wide, bool ignoreFailure);

// Conversions through the file-system path converter (UTF-8 here). A failed
// conversion raises the file-system library's conversion error.
std::wstring PathCodecvtToWString(const std::string& text);
std::string PathCodecvtToString(const std::wstring& text);
std::string PathCodecvtToString(const wchar_t* text);

// UTF-16 little-endian byte form, as single strings and list elements of
// command parameters travel. Encoding drops values that are no code point
// (surrogates, above U+10FFFF); code points above U+FFFF become surrogate
// pairs. The terminator is one 16-bit zero unit.
std::string WStringToUtf16LEBytes(std::wstring_view wide, bool withTerminator);
// Decodes all complete 16-bit units (a trailing odd byte is ignored); pairs are
// joined, an unpaired surrogate is dropped on its own (the unit after it is
// kept); zero units stay characters.
std::wstring Utf16LEBytesToWString(const uint8_t* data, size_t size);
inline std::wstring Utf16LEBytesToWString(std::string_view bytes) {
  return Utf16LEBytesToWString(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
// The same with every unpaired surrogate as U+FFFD: for a text a person
// reads, where a dropped unit would change it without a trace.
std::wstring Utf16LEBytesToWStringReplacing(const uint8_t* data, size_t size);

// The first character of the text that is no Unicode scalar value (a lone
// surrogate, or above U+10FFFF: the UTF conversions drop it); none when every
// character is one.
std::optional<uint32_t> FirstNonScalarValue(std::wstring_view text);

std::wstring ToWString(int32_t value);
// Base-10 text, no blanks, one optional sign; every unacceptable text (and
// every value out of range) gives the default. A lone sign gives 0.
int32_t StringToInt(std::wstring_view text, int32_t defaultValue);
uint32_t StringToUInt(std::wstring_view text, uint32_t defaultValue);

// All characters that can still be read from the stream's buffer.
std::wstring StreamToWString(std::wostream& stream);

// "0x" and two lowercase hex digits per byte, the last byte first when reverse is set.
std::wstring BytesToHexString(const uint8_t* bytes, size_t count, bool reverse);
// Lines of 16 bytes: offset, hex groups, text column.
std::wstring HexDump(const uint8_t* bytes, size_t count);

// Escapes text for a JSON string value; quote adds the surrounding quotes.
// Control characters without a short escape come out as \u00XX.
std::wstring EscapeJsonString(std::wstring_view text, bool quote);

// The text cut at every separator; adjacent separators give empty fields, a
// text without separator is one field (also the empty text).
std::vector<std::wstring> SplitAtEvery(std::wstring_view text, wchar_t separator);

int ClampToTriState(int value);
inline int TriStateToInt(int triState) { return triState; }

}  // namespace oxhelper
