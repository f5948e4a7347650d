#pragma once
// Text of bytes whose encoding is detected as the platform's text reading
// does it: a byte-order mark of UTF-8, UTF-16 (either order) or UTF-32
// (either order) decides, else the bytes must be strict UTF-8. Bytes that
// are no text of that encoding give no text (never a guess with U+FFFD).
// The text comes out as UTF-8, without the mark.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace oxplatform {

// `cutAtEnd`: the bytes are the head of something longer, so a sequence
// (or code unit) cut at their end is dropped instead of failing the text.
std::optional<std::string> DecodeTextWithDetectedEncoding(std::string_view bytes, bool cutAtEnd = false);

struct DetectedEncodingFileText {
  std::string text;
  // The file held more than was read.
  bool cut = false;
};

// At most `maxBytes` of the file, decoded as above (a cut file drops the
// sequence cut at the limit). None when the file cannot be read or is no
// text.
std::optional<DetectedEncodingFileText> ReadTextFileWithDetectedEncoding(const std::filesystem::path& path,
                                                                         std::size_t maxBytes);

}  // namespace oxplatform
