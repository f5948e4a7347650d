/*
 * Decodes bytes to UTF-8 text after choosing the encoding from a byte-order mark.
 * DecodeTextWithDetectedEncoding strips the mark and hands the rest to one of three decoders,
 * which return no text on the first invalid sequence. The file reader loads a limited head of a
 * file and passes on whether it was cut, so that only damage caused by the cut is forgiven.
 */
#include "platform/DetectedEncodingText.h"

#include <fstream>
#include <vector>

#include "platform/Utf8.h"

namespace oxplatform {

namespace {

// substr stops at the end of the bytes, so an input shorter than the mark simply compares unequal.
bool HasPrefix(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

std::optional<std::string> DecodeUtf8(std::string_view bytes, bool cutAtEnd) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    const unsigned char* start = p;
    std::uint32_t cp = 0;
    if (!ReadUtf8(p, end, cp)) {
      // A sequence that only lacks the bytes after the cut.
      if (cutAtEnd && p == end) {
        const unsigned char lead = *start;
        // Takes the sequence length from the lead byte. If E2 82 is left at the cut, the length is
        // 3 with 2 bytes there, so the tail is dropped. A byte that cannot lead counts as 1, never
        // more than what is left, so it still fails the text.
        const std::size_t length = lead < 0xC2 || lead > 0xF4 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (length > static_cast<std::size_t>(end - start)) break;
      }
      return std::nullopt;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::optional<std::string> DecodeUtf16(std::string_view bytes, bool bigEndian, bool cutAtEnd) {
  if (bytes.size() % 2 != 0) {
    if (!cutAtEnd) return std::nullopt;
    bytes.remove_suffix(1);
  }
  std::string out;
  out.reserve(bytes.size());
  const auto unit = [&](std::size_t i) -> std::uint32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    std::uint32_t cp = unit(i);
    // A low surrogate here has no high one before it, since the pair branch below steps over its
    // second unit.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate in the last unit may have lost its partner to the cut; in a complete text
      // it is an error.
      if (i + 2 >= bytes.size()) {
        if (cutAtEnd) break;
        return std::nullopt;
      }
      const std::uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::optional<std::string> DecodeUtf32(std::string_view bytes, bool bigEndian, bool cutAtEnd) {
  if (bytes.size() % 4 != 0) {
    if (!cutAtEnd) return std::nullopt;
    bytes.remove_suffix(bytes.size() % 4);
  }
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t cp = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      // Takes the most significant byte first in either order: little-endian input is read from
      // index 3 down to 0.
      const auto byte = static_cast<unsigned char>(bytes[i + (bigEndian ? k : 3 - k)]);
      cp = cp << 8 | byte;
    }
    if (!IsScalarValue(cp)) return std::nullopt;
    AppendUtf8(out, cp);
  }
  return out;
}

}  // namespace

// The marks are sv literals because these carry their length; as plain C strings they would end at
// the first zero byte.
std::optional<std::string> DecodeTextWithDetectedEncoding(std::string_view bytes, bool cutAtEnd) {
  using namespace std::string_view_literals;
  // UTF-32's little-endian mark begins with UTF-16's: it is looked at first.
  if (HasPrefix(bytes, "\xFF\xFE\x00\x00"sv)) return DecodeUtf32(bytes.substr(4), false, cutAtEnd);
  if (HasPrefix(bytes, "\x00\x00\xFE\xFF"sv)) return DecodeUtf32(bytes.substr(4), true, cutAtEnd);
  if (HasPrefix(bytes, "\xFF\xFE"sv)) return DecodeUtf16(bytes.substr(2), false, cutAtEnd);
  if (HasPrefix(bytes, "\xFE\xFF"sv)) return DecodeUtf16(bytes.substr(2), true, cutAtEnd);
  if (HasPrefix(bytes, "\xEF\xBB\xBF"sv)) return DecodeUtf8(bytes.substr(3), cutAtEnd);
  return DecodeUtf8(bytes, cutAtEnd);
}

std::optional<DetectedEncodingFileText> ReadTextFileWithDetectedEncoding(const std::filesystem::path& path,
                                                                         std::size_t maxBytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit tells whether the file goes on.
  std::string bytes(maxBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Only bad() counts as failure: a file shorter than the buffer sets the eof and fail bits, which
  // is the normal case.
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  DetectedEncodingFileText result;
  // With maxBytes 4 and a file of 10 bytes, 5 are read, cut is set and the fifth is dropped again.
  result.cut = bytes.size() > maxBytes;
  if (result.cut) bytes.resize(maxBytes);
  std::optional<std::string> text = DecodeTextWithDetectedEncoding(bytes, result.cut);
  if (!text) return std::nullopt;
  result.text = std::move(*text);
  return result;
}

}  // namespace oxplatform
