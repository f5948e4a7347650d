/*
 * Decodes byte strings, then a file, and compares the text with what is expected. A byte order
 * mark picks the encoding and is left out of the result; without one the bytes must be strict
 * UTF-8. A sequence cut short is dropped when the caller says the text was cut there, and makes
 * the decoding fail otherwise.
 */
#include "platform/DetectedEncodingText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/AppHome.h"

namespace oxtest::detected_encoding_text_test {

namespace {

using namespace std::string_literals;
using oxplatform::DecodeTextWithDetectedEncoding;

// cutAtEnd says the bytes are only the start of a longer text. A text of nullopt means refusal,
// which differs from the empty text that empty input gives.
struct Case {
  const char* what;
  std::string bytes;
  bool cutAtEnd;
  std::optional<std::string> text;
};

}  // namespace

TEST(DetectedEncodingTextTest, TheMarkDecidesElseStrictUtf8AndACutSequenceIsDroppedOnlyAtACut) {
  // The s suffix keeps zero bytes, at which a plain literal would end. The UTF-32LE mark begins
  // with the UTF-16LE one, so the longer mark has to win. In the pair, units D83D and DE00 give
  // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  const std::vector<Case> cases = {
      {"plain UTF-8", "h\xC3\xA9", false, "h\xC3\xA9"},
      {"empty", "", false, ""},
      {"UTF-8 mark", "\xEF\xBB\xBFhi", false, "hi"},
      {"UTF-16LE mark", "\xFF\xFEh\0i\0"s, false, "hi"},
      {"UTF-16BE mark", "\xFE\xFF\0h\0i"s, false, "hi"},
      {"UTF-16LE pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, false, "\xF0\x9F\x98\x80"},
      {"UTF-32LE mark (not UTF-16)", "\xFF\xFE\0\0h\0\0\0"s, false, "h"},
      {"UTF-32BE mark", "\0\0\xFE\xFF\0\0\0h"s, false, "h"},
      {"bytes of no encoding", "\x80\x81\x82", false, std::nullopt},
      {"overlong UTF-8", "\xC0\xAF", false, std::nullopt},
      {"UTF-16 lone low surrogate", "\xFF\xFE\x00\xDC"s, false, std::nullopt},
      {"UTF-16 high surrogate without its low one", "\xFF\xFE\x3D\xD8h\0"s, false, std::nullopt},
      {"UTF-32 above the last code point", "\xFF\xFE\0\0\0\0\x11\0"s, false, std::nullopt},
      {"UTF-8 cut inside a sequence, whole", "a\xC3", false, std::nullopt},
      {"UTF-8 cut inside a sequence, at a cut", "a\xE2\x80", true, "a"},
      {"a bad byte at a cut still fails", "a\x80", true, std::nullopt},
      {"UTF-16 odd byte at a cut", "\xFF\xFEh\0i"s, true, "h"},
      {"UTF-16 high surrogate at a cut", "\xFF\xFEh\0\x3D\xD8"s, true, "h"},
      {"UTF-16 odd byte, whole", "\xFF\xFEh\0i"s, false, std::nullopt},
      {"UTF-32 partial unit at a cut", "\xFF\xFE\0\0h\0\0\0i\0"s, true, "h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeTextWithDetectedEncoding(c.bytes, c.cutAtEnd), c.text);
  }
}

TEST(DetectedEncodingTextTest, AFileIsReadUpToTheLimitAndACutSequenceAtTheLimitIsDropped) {
  const std::filesystem::path path = oxplatform::AppHome::Documents() / "e.txt";
  std::filesystem::create_directories(path.parent_path());
  std::string content;
  // Two bytes each make 20, so the first limit equals the file's size and must not count as a cut.
  for (int i = 0; i < 10; ++i) content += "\xC3\xA9";
  // The temporary stream closes at the end of the statement, so the bytes are on file before the
  // read.
  std::ofstream(path, std::ios::binary) << content;

  const auto whole = oxplatform::ReadTextFileWithDetectedEncoding(path, 20);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->cut);
  EXPECT_EQ(whole->text, content);

  // Seven bytes: three whole characters and the first byte of the fourth.
  const auto head = oxplatform::ReadTextFileWithDetectedEncoding(path, 7);
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->cut);
  EXPECT_EQ(head->text, content.substr(0, 6));

  EXPECT_FALSE(oxplatform::ReadTextFileWithDetectedEncoding(path.parent_path() / "absent.txt", 7));
}

}  // namespace oxtest::detected_encoding_text_test
