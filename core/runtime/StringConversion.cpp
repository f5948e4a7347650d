/*
 * Converts text between UTF-8, UTF-16 and wide strings of one code point per element, and parses,
 * dumps and escapes wide text. DecodeUtf8 and EncodeUtf8 carry the UTF-8 work: the lenient
 * functions call them once, while Utf82WString and WString2Utf8 make a strict pass first and a
 * lenient one if the caller accepts losses. UTF-16 has two decoders that treat a broken pair
 * differently, one for units and one for little-endian bytes. The functions keep no state between
 * calls.
 */
#include "core/runtime/StringConversion.h"

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversionErrorCategory.h"
#include "platform/Utf8.h"

#include <boost/filesystem/path.hpp>
#include <boost/format.hpp>

#include <sstream>

namespace oxhelper {

// A const at namespace scope is private to its file by default; the extern declarations in the
// header give these two external linkage.
const std::wstring kTrueString = L"true";
const std::wstring kFalseString = L"false";

namespace {

using oxplatform::IsScalarValue;

// Decodes UTF-8. Each malformed sequence is dropped together with the byte at
// which it turned out to be malformed. Returns false on the first malformed
// sequence when strict is set (out then holds what was decoded before it).
bool DecodeUtf8(std::string_view in, std::wstring& out, bool strict) {
  out.clear();
  // One code point takes at least one byte, so the byte count is an upper bound and the loop does
  // not reallocate.
  out.reserve(in.size());
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const auto* end = p + in.size();
  bool ok = true;
  while (p < end) {
    uint32_t cp;
    // The loop relies on ReadUtf8 moving p forward on failure too; otherwise the lenient mode
    // would not end.
    if (!oxplatform::ReadUtf8(p, end, cp)) {
      if (strict) return false;
      ok = false;
      continue;
    }
    out.push_back(static_cast<wchar_t>(cp));
  }
  return ok;
}

// The counterpart of DecodeUtf8: a value that is no scalar value ends a strict run, with out
// holding the part before it, and is skipped in a lenient one, which then returns false although
// out is usable.
bool EncodeUtf8(std::wstring_view in, std::string& out, bool strict) {
  out.clear();
  out.reserve(in.size());
  bool ok = true;
  for (wchar_t wc : in) {
    const auto cp = static_cast<uint32_t>(wc);
    if (!IsScalarValue(cp)) {
      if (strict) return false;
      ok = false;
      continue;
    }
    oxplatform::AppendUtf8(out, cp);
  }
  return ok;
}

// Shortens the text to what a reader of C strings would see: "ab", NUL, "c" becomes "ab". A text
// without NUL comes back whole.
template <class String>
String CutAtNul(String text) {
  const auto nul = text.find(typename String::value_type(0));
  if (nul != String::npos) text.resize(nul);
  return text;
}

}  // namespace

std::wstring StringToWString(std::string_view utf8) {
  std::wstring out;
  DecodeUtf8(utf8, out, false);
  return out;
}

// Applies the same test as EncodeUtf8 and WStringToUtf16, so a caller can find out beforehand
// whether they would drop something.
std::optional<uint32_t> FirstNonScalarValue(std::wstring_view text) {
  for (wchar_t wc : text) {
    const auto cp = static_cast<uint32_t>(wc);
    if (!IsScalarValue(cp)) return cp;
  }
  return std::nullopt;
}

std::string WStringToString(std::wstring_view wide) {
  std::string out;
  EncodeUtf8(wide, out, false);
  return out;
}

// A high surrogate takes the next unit with it whether or not the two fit: D800 0041 0042 gives
// just "B". DecodeUtf16LE would keep the 0041.
std::wstring Utf16ToWString(std::u16string_view utf16) {
  std::wstring out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size();) {
    const uint32_t unit = utf16[i++];
    if (unit < 0xD800 || unit > 0xDFFF) {
      out.push_back(static_cast<wchar_t>(unit));
      continue;
    }
    if (unit >= 0xDC00) continue;  // a low surrogate without its high one
    if (i == utf16.size()) break;  // cut off by the end
    const uint32_t low = utf16[i++];
    if (low < 0xDC00 || low > 0xDFFF) continue;  // dropped with the unit that broke it
    // Each surrogate carries ten bits of the code point less 0x10000. D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    out.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
  }
  return out;
}

std::u16string WStringToUtf16(std::wstring_view wide) {
  std::u16string out;
  out.reserve(wide.size());
  for (wchar_t wc : wide) {
    const auto cp = static_cast<uint32_t>(wc);
    if (IsScalarValue(cp)) oxplatform::AppendUtf16(out, cp);
  }
  return out;
}

// The cut at the first NUL applies to the strict result as well. An empty result may mean a
// failure, an empty input or a leading NUL; the return value does not tell them apart.
std::wstring Utf82WString(std::string_view utf8, bool ignoreFailure) {
  std::wstring out;
  if (DecodeUtf8(utf8, out, true)) return CutAtNul(std::move(out));
  const boost::system::error_code error(1, StringConversionErrorCategory::Instance());
  if (GetLogLevel() <= 400) {
    LogFormatted(boost::wformat(L"Utf82WString: UtfToWString failed with error %1% - ignoreFailure=%2%") %
                     StringToWString(error.message()) % (ignoreFailure ? 1 : 0),
                 400);
  }
  if (!ignoreFailure) return std::wstring();
  // Decodes again from the start: DecodeUtf8 clears the part that the strict pass left in out.
  DecodeUtf8(utf8, out, false);
  return CutAtNul(std::move(out));
}

// Works as Utf82WString does, but a failure leaves no log line.
std::string WString2Utf8(std::wstring_view wide, bool ignoreFailure) {
  std::string out;
  if (EncodeUtf8(wide, out, true)) return CutAtNul(std::move(out));
  if (!ignoreFailure) return std::string();
  EncodeUtf8(wide, out, false);
  return CutAtNul(std::move(out));
}

// The path object does the conversion: it takes the text in one width and hands it out in the
// other.
std::wstring PathCodecvtToWString(const std::string& text) { return boost::filesystem::path(text).wstring(); }

std::string PathCodecvtToString(const std::wstring& text) { return boost::filesystem::path(text).string(); }

std::string PathCodecvtToString(const wchar_t* text) {
  // Building a std::wstring from a null pointer is undefined, so null is turned into the empty
  // text first.
  return PathCodecvtToString(std::wstring(text ? text : L""));
}

std::string WStringToUtf16LEBytes(std::wstring_view wide, bool withTerminator) {
  // The buffer is sized from the finished units, since dropped values and surrogate pairs make
  // their number differ from wide.size(). U+1F600 becomes two units and the bytes 3D D8 00 DE.
  const std::u16string units = WStringToUtf16(wide);
  // Written in place, the terminator's two zero bytes included.
  std::string out(units.size() * 2 + (withTerminator ? 2 : 0), '\0');
  char* bytes = out.data();
  for (char16_t u : units) {
    *bytes++ = static_cast<char>(u & 0xFF);
    *bytes++ = static_cast<char>(u >> 8);
  }
  return out;
}

namespace {

// Complete units, pairs joined; an unpaired surrogate dropped or replaced.
std::wstring DecodeUtf16LE(const uint8_t* data, size_t size, bool replaceUnpaired) {
  std::wstring out;
  const size_t units = size / 2;
  out.reserve(units);
  // Putting each unit together from two bytes makes the result independent of the host's byte
  // order and of the alignment of data.
  auto unitAt = [data](size_t i) -> uint32_t { return data[2 * i] | (uint32_t(data[2 * i + 1]) << 8); };
  for (size_t i = 0; i < units; ++i) {
    const uint32_t unit = unitAt(i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      out.push_back(static_cast<wchar_t>(unit));
      continue;
    }
    // The pair is tested by looking ahead, and i moves past the low unit just when it fits. A unit
    // that does not fit is decoded on its own in the next round.
    if (unit < 0xDC00 && i + 1 < units) {
      const uint32_t low = unitAt(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
        ++i;
        continue;
      }
    }
    // Reached for a low surrogate without a high one, and for a high one that is last or followed
    // by something else.
    if (replaceUnpaired) out.push_back(static_cast<wchar_t>(0xFFFD));
  }
  return out;
}

}  // namespace

std::wstring Utf16LEBytesToWString(const uint8_t* data, size_t size) { return DecodeUtf16LE(data, size, false); }

std::wstring Utf16LEBytesToWStringReplacing(const uint8_t* data, size_t size) {
  return DecodeUtf16LE(data, size, true);
}

std::wstring ToWString(int32_t value) { return std::to_wstring(value); }

namespace {

// Parses an optional sign and decimal digits; negative is set for "-".
// Returns false for anything else or on overflow past limit (the magnitude).
bool ParseDecimal(std::wstring_view text, bool allowMinus, uint64_t limitPositive, uint64_t limitNegative,
                  bool& negative, uint64_t& magnitude) {
  negative = false;
  magnitude = 0;
  if (text.empty()) return false;
  size_t i = 0;
  if (text[0] == L'+') {
    i = 1;
  } else if (text[0] == L'-') {
    if (!allowMinus) return false;
    negative = true;
    i = 1;
  }
  // The two limits differ because a signed type reaches one further below zero than above it.
  const uint64_t limit = negative ? limitNegative : limitPositive;
  for (; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c < L'0' || c > L'9') return false;
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - L'0');
    // Checking after each digit keeps the sum from wrapping: the callers' limits are below 2^32,
    // so ten times the previous value plus nine fits easily in 64 bits.
    if (magnitude > limit) return false;
  }
  return true;
}

}  // namespace

int32_t StringToInt(std::wstring_view text, int32_t defaultValue) {
  bool negative;
  uint64_t magnitude;
  if (!ParseDecimal(text, true, 2147483647ULL, 2147483648ULL, negative, magnitude)) return defaultValue;
  // The sign is applied in 64 bits because 2147483648, the magnitude of the smallest int32_t, does
  // not fit in 32 signed bits.
  const int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return static_cast<int32_t>(value);
}

uint32_t StringToUInt(std::wstring_view text, uint32_t defaultValue) {
  bool negative;
  uint64_t magnitude;
  // With allowMinus false the negative limit is not reached: even "-0" gives the default.
  if (!ParseDecimal(text, false, 4294967295ULL, 0, negative, magnitude)) return defaultValue;
  return static_cast<uint32_t>(magnitude);
}

std::wstring StreamToWString(std::wostream& stream) {
  std::wstring out;
  std::wstreambuf* buffer = stream.rdbuf();
  if (!buffer) return out;
  // Reads through the buffer because an output stream has no read functions. sgetc looks at the
  // current character and snextc steps to the next, so the characters are consumed.
  for (auto c = buffer->sgetc(); c != std::wstreambuf::traits_type::eof(); c = buffer->snextc()) {
    out.push_back(std::wstreambuf::traits_type::to_char_type(c));
  }
  return out;
}

namespace {
constexpr wchar_t kHexDigits[] = L"0123456789abcdef";
void AppendHexByte(std::wstring& out, uint8_t b) {
  out.push_back(kHexDigits[b >> 4]);
  out.push_back(kHexDigits[b & 0x0F]);
}
}  // namespace

std::wstring BytesToHexString(const uint8_t* bytes, size_t count, bool reverse) {
  std::wstring out = L"0x";
  if (!bytes) return out;
  out.reserve(2 + count * 2);
  // The bytes 01 AB give "0x01ab", or "0xab01" when reverse is set, which shows a little-endian
  // number in reading order. Null bytes give a bare "0x".
  for (size_t i = 0; i < count; ++i) AppendHexByte(out, bytes[reverse ? count - 1 - i : i]);
  return out;
}

std::wstring HexDump(const uint8_t* bytes, size_t count) {
  std::wstring out;
  if (!bytes) return out;
  std::wstring text;
  for (size_t i = 0; i < count; ++i) {
    const size_t column = i % 16;
    if (column == 0) {
      wchar_t offset[32];
      swprintf(offset, 32, L"%04zx  ", i);
      out += offset;
      text.clear();
    }
    AppendHexByte(out, bytes[i]);
    out.push_back(L' ');
    text.push_back(bytes[i] < 0x20 || bytes[i] >= 0x80 ? L'.' : static_cast<wchar_t>(bytes[i]));
    // Closes a full line or the last, shorter one. A count of zero does not enter the loop, so
    // count - 1 cannot wrap here.
    if (i == count - 1 || column == 15) {
      // A missing byte leaves three blanks, two for digits and one for the gap, which keeps the
      // text column aligned. If the last byte is in column 2, that is 3 * 13 = 39 blanks.
      out.append(3 * (15 - column), L' ');
      out.append(10, L' ');
      out += text;
      out.push_back(L'\n');
    }
  }
  return out;
}

std::wstring EscapeJsonString(std::wstring_view text, bool quote) {
  std::wstring out;
  out.reserve(text.size() + 2);
  if (quote) out.push_back(L'"');
  for (wchar_t c : text) {
    switch (c) {
      case L'"': out += L"\\\""; break;
      case L'\\': out += L"\\\\"; break;
      case L'/': out += L"\\/"; break;
      case L'\b': out += L"\\b"; break;
      case L'\f': out += L"\\f"; break;
      case L'\n': out += L"\\n"; break;
      case L'\r': out += L"\\r"; break;
      case L'\t': out += L"\\t"; break;
      default:
        // wchar_t can be signed; without the test for c >= 0 a negative value would count as a
        // control character and be cut to one byte.
        if (c >= 0 && c < 0x20) {
          // Raw control characters are not allowed inside a JSON string.
          out += L"\\u00";
          AppendHexByte(out, static_cast<uint8_t>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  if (quote) out.push_back(L'"');
  return out;
}

// Values other than 0 and 1 become 2, negative ones included.
int ClampToTriState(int value) { return value == 0 ? 0 : value == 1 ? 1 : 2; }

std::vector<std::wstring> SplitAtEvery(std::wstring_view text, wchar_t separator) {
  std::vector<std::wstring> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    // After a separator at the very end, start equals the text's size; substr allows that and
    // gives the empty last field. "a,,b," gives "a", "", "b" and "".
    fields.emplace_back(text.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start));
    if (end == std::wstring_view::npos) return fields;
    start = end + 1;
  }
}

}  // namespace oxhelper
