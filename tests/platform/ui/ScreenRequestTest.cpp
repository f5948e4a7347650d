/*
 * Checks how a screens page's input is parsed and its output quoted: request targets with their
 * token, tap and typing messages, image paths, and text put into JSON. Each test runs a list of
 * inputs through a free function and shares no state with the others, so a case can be added
 * anywhere. A refused input is one for which the parser gives back no value.
 */
#include "platform/ui/ScreenElements.h"
#include "platform/ui/ScreenRequest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace oxtest::screen_request_test {
namespace {

using namespace oxplatform;

TEST(ScreenRequestTest, TheTokenIsTheFirstTParameterOfTheQuery) {
  struct Case {
    std::string target;
    std::string path;
    std::optional<std::string> token;
  };
  // The fragment is cut off before the query is read, so "/?t=abc#t=def" gives abc. A present but
  // empty token stays distinct from a missing one, and escapes are left alone: a%20b is not
  // decoded.
  const Case cases[] = {
      {"/", "/", std::nullopt},
      {"/?t=abc", "/", "abc"},
      {"/ws?x=1&t=abc&t=def", "/ws", "abc"},
      {"/?tt=abc", "/", std::nullopt},
      {"/?t=", "/", ""},
      {"/?t=abc#t=def", "/", "abc"},
      {"/image/3?t=abc", "/image/3", "abc"},
      {"?t=abc", "", "abc"},
      {"/?&&t=a%20b", "/", "a%20b"},
  };
  for (const Case& c : cases) {
    const ScreenTarget parsed = ParseScreenTarget(c.target);
    EXPECT_EQ(parsed.path, c.path) << c.target;
    EXPECT_EQ(parsed.token, c.token) << c.target;
  }
}

TEST(ScreenRequestTest, OnlyTheWholeTokenMatches) {
  EXPECT_TRUE(ScreenTokenMatches("0123abcd", "0123abcd"));
  for (const char* wrong : {"", "0123abc", "0123abcd0", "0123abce", "1123abcd", "0123ABCD"}) {
    EXPECT_FALSE(ScreenTokenMatches(wrong, "0123abcd")) << wrong;
  }
  // A server without a token would let the empty one in.
  EXPECT_FALSE(ScreenTokenMatches("", ""));
}

TEST(ScreenRequestTest, TapsAndImagePathsTakeDecimalIdsOnly) {
  EXPECT_EQ(ParseScreenTap("tap 17"), 17u);
  // Eighteen nines pass, while the nineteen below are refused although they would still fit in 64
  // unsigned bits.
  EXPECT_EQ(ParseScreenTap("tap 999999999999999999"), 999999999999999999u);
  for (const char* bad : {"tap", "tap ", "tap -1", "tap 1x", "tap 0x10", "tap 1 ", "Tap 1", "tap  1",
                          "tap 9999999999999999999", "tap 1\n"}) {
    EXPECT_FALSE(ParseScreenTap(bad)) << bad;
  }
  EXPECT_EQ(ParseScreenImagePath("/image/0"), 0u);
  for (const char* bad : {"/image/", "/image/a", "/images/1", "/image/1/", "/image/../1"}) {
    EXPECT_FALSE(ParseScreenImagePath(bad)) << bad;
  }
}

TEST(ScreenRequestTest, TypingNamesADecimalIdAndCarriesAnyUtf8Text) {
  // Exactly one blank ends the id, and everything after it is text, further blanks and the line
  // break included.
  const struct {
    std::string message;
    std::uint64_t id;
    std::string text;
  } good[] = {
      {"text 17 hello", 17, "hello"},
      {"text 3 ", 3, ""},
      {"text 3  two  blanks \n", 3, " two  blanks \n"},
      {"text 5 gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80", 5, "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80"},
  };
  for (const auto& c : good) {
    const auto parsed = ParseScreenText(c.message);
    ASSERT_TRUE(parsed) << c.message;
    EXPECT_EQ(parsed->id, c.id);
    EXPECT_EQ(parsed->text, c.text);
  }
  // The last two messages are not valid UTF-8: FF never occurs in it, and ED A0 80 would encode a
  // surrogate.
  const std::string bad[] = {"text", "text 17", "text 17x hi", "text -1 hi", "Text 1 hi", "text  1 hi", "tap 1",
                                "text 9999999999999999999 hi", std::string("text 1 \xFF"),
                                std::string("text 1 \xED\xA0\x80")};
  for (const std::string& message : bad) EXPECT_FALSE(ParseScreenText(message)) << message;
}

TEST(ScreenRequestTest, TextsLeaveJsonOnlyAsStringsThatCannotCloseAScript) {
  // Each stray byte becomes one U+FFFD, so FF C3 gives two of them.
  const std::pair<std::string, std::string> cases[] = {
      {"Ready", "\"Ready\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"a\nb\tc", "\"a\\nb\\u0009c\""},
      {"</script><b>&", "\"\\u003c/script\\u003e\\u003cb\\u003e\\u0026\""},
      {"gr\xC3\xBC\xC3\x9F", "\"gr\xC3\xBC\xC3\x9F\""},
      {std::string("bad \xFF\xC3", 6), "\"bad \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xE2\x80\xA8", "\"\\u2028\""},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(JsonQuote(text), json) << text;
}

}  // namespace
}  // namespace oxtest::screen_request_test
