/*
 * Checks the conversions between wide strings and UTF-8, UTF-16, numbers, hex, JSON and split
 * fields, mostly with tables of input and expected output. Two policies for bad input run through
 * the tests: lenient converters drop what is malformed and carry on, while strict calls give up
 * the whole result. The wide strings hold one code point per element, even above U+FFFF, so the
 * expectations need a 32-bit wchar_t. Tests that look at failures read them from a log capture.
 */
#include "core/runtime/StringConversion.h"
#include "core/runtime/StringConversionErrorCategory.h"
#include "core/runtime/Logging.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <sstream>

namespace oxtest::string_conversion_test {

using namespace oxhelper;

namespace {
// Takes ints so that bytes above 0x7F need no cast at each use, and keeps zero bytes, at which a
// string built from a plain literal would end.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}
}  // namespace

TEST(StringConversionTest, LenientUtf8DropsMalformedSequencesWithTheBreakingByte) {
  struct Case {
    std::string input;
    std::wstring expected;
  };
  // The surviving letters show where decoding resumes. 0xFF can start no sequence, so it goes
  // alone and the B after it stays. In the valid row 0xC3 0xA9 gives (3 << 6) | 0x29 = 0xE9.
  const Case cases[] = {
      {Bytes({0x41, 0xFF, 0x42}), L"AB"},
      {Bytes({0xC0, 0x80}), L""},                       // overlong NUL is dropped, not decoded
      {Bytes({0xC3, 0x41, 0x42}), L"B"},                // the A that broke the sequence goes too
      {Bytes({0xE0, 0x80, 0x80, 0x43}), L"C"},          // overlong three-byte form
      {Bytes({0xED, 0xA0, 0x80, 0x44}), L"D"},          // encoded surrogate
      {Bytes({0xF4, 0x90, 0x80, 0x80, 0x45}), L"E"},    // above U+10FFFF
      {Bytes({0x46, 0xE2, 0x82}), L"F"},                // cut off by the end
      {Bytes({0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80}), std::wstring{0xE9, 0x1F600}},
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},  // lenient keeps NUL
  };
  for (const auto& c : cases) EXPECT_EQ(StringToWString(c.input), c.expected);
}

TEST(StringConversionTest, EncodingDropsValuesThatAreNoCodePoints) {
  const std::wstring text{L'A', static_cast<wchar_t>(0xD800), L'B', static_cast<wchar_t>(0x110000), 0x1F600};
  EXPECT_EQ(WStringToString(text), Bytes({'A', 'B', 0xF0, 0x9F, 0x98, 0x80}));
  // U+1F600 becomes a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits 0x3D give
  // 0xD83D and whose lower ten bits 0x200 give 0xDE00.
  EXPECT_EQ(WStringToUtf16(text), (std::u16string{u'A', u'B', 0xD83D, 0xDE00}));
  // With false, one bad value empties the whole result; with true, just the bad values go.
  EXPECT_EQ(WString2Utf8(text, false), "");
  EXPECT_EQ(WString2Utf8(text, true), "AB\xF0\x9F\x98\x80");
  // This converter ends at the first zero character, unlike the lenient StringToWString, which
  // keeps it.
  EXPECT_EQ(WString2Utf8(std::wstring(L"x\0y", 3), false), "x");
}

TEST(StringConversionTest, Utf16LenientDecoding) {
  EXPECT_EQ(Utf16ToWString(std::u16string{0xD83D, 0xDE00, u'A'}), (std::wstring{0x1F600, L'A'}));
  EXPECT_EQ(Utf16ToWString(std::u16string{u'A', 0xDC00, u'B'}), L"AB");
  // A high surrogate without its partner takes the next unit with it, so the A is lost. The stray
  // low surrogate in the check above goes alone.
  EXPECT_EQ(Utf16ToWString(std::u16string{0xD800, u'A', u'B'}), L"B");
  EXPECT_EQ(Utf16ToWString(std::u16string{u'A', 0xD800}), L"A");
}

TEST(StringConversionTest, Utf16LEBytesForCommandParameters) {
  // With true a two-byte zero terminator follows even an empty text. Each unit is stored low byte
  // first, so 0xD83D appears as 0x3D 0xD8.
  EXPECT_EQ(WStringToUtf16LEBytes(L"", true), std::string(2, '\0'));
  EXPECT_EQ(WStringToUtf16LEBytes(std::wstring{L'A', 0x1F600}, true), Bytes({0x41, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
  EXPECT_EQ(WStringToUtf16LEBytes(L"A", false), Bytes({0x41, 0}));
  // A trailing odd byte is ignored; an unpaired surrogate alone is dropped; zero units stay.
  EXPECT_EQ(Utf16LEBytesToWString(Bytes({0x41, 0, 0x00, 0xD8, 0x42, 0, 0, 0, 0x43})), std::wstring(L"AB\0", 3));
  const std::wstring round{L'x', 0xE9, 0x10FFFF, L'y'};
  // The terminator must be off for the round trip, since zero units are kept and would come back
  // as an extra character.
  EXPECT_EQ(Utf16LEBytesToWString(WStringToUtf16LEBytes(round, false)), round);
}

TEST(StringConversionTest, Utf82WStringReportsFailures) {
  oxtest::LogCapture capture;
  const std::string bad = Bytes({0x41, 0xFF, 0x42});
  EXPECT_EQ(Utf82WString(bad, false), L"");
  EXPECT_TRUE(capture.Contains(
      L"Utf82WString: UtfToWString failed with error boost::locale::conv::conversion_error - ignoreFailure=0", 400));
  // The flag changes the result but not the reporting: the failure is logged at level 400 either
  // way.
  EXPECT_EQ(Utf82WString(bad, true), L"AB");
  EXPECT_TRUE(capture.Contains(L"ignoreFailure=1", 400));
  // The capture still holds both failures, which would break the check for an empty log below.
  capture.Clear();
  EXPECT_EQ(Utf82WString(std::string("ab\0cd", 5), false), L"ab");
  EXPECT_TRUE(capture.Lines().empty());
}

TEST(StringConversionTest, ErrorCategoryTexts) {
  const auto& category = StringConversionErrorCategory::Instance();
  EXPECT_STREQ(category.name(), "string conversion error");
  EXPECT_EQ(category.message(0), "success");
  EXPECT_EQ(category.message(1), "boost::locale::conv::conversion_error");
  EXPECT_EQ(category.message(7), "unknown error value in StringConversionErrorCategory::message");
  // Both calls must return one object, because standard error categories count as equal only when
  // they are the same object.
  EXPECT_EQ(&category, &StringConversionErrorCategory::Instance());
}

TEST(StringConversionTest, PathConvertersAreUtf8) {
  EXPECT_EQ(PathCodecvtToString(std::wstring{L'/', 0xE9}), "/\xC3\xA9");
  EXPECT_EQ(PathCodecvtToWString("/\xC3\xA9"), (std::wstring{L'/', 0xE9}));
  EXPECT_EQ(PathCodecvtToString(L"abc"), "abc");
}

TEST(StringConversionTest, StringToIntTable) {
  constexpr int32_t kDefault = 77;
  struct Case {
    const wchar_t* text;
    int32_t expected;
  };
  // Accepted are an optional sign and plain decimal digits. Leading zeros do not mean octal, a
  // sign without digits counts as 0, and a value one past either limit gives the default, as do
  // spaces and non-ASCII digits. The default 77 is no row's parsed value, so a refusal cannot pass
  // for a result.
  const Case cases[] = {
      {L"", kDefault},           {L" 12", kDefault},        {L"12 ", kDefault},      {L"0x10", kDefault},
      {L"1e3", kDefault},        {L"010", 10},              {L"+5", 5},              {L"-", 0},
      {L"+", 0},                 {L"-2147483648", INT32_MIN}, {L"2147483647", INT32_MAX}, {L"2147483648", kDefault},
      {L"-2147483649", kDefault}, {L"99999999999999999999", kDefault}, {L"--1", kDefault}, {L"\x0663", kDefault},
  };
  for (const auto& c : cases) EXPECT_EQ(StringToInt(c.text, kDefault), c.expected) << c.text;
}

TEST(StringConversionTest, StringToUIntTable) {
  constexpr uint32_t kDefault = 9;
  EXPECT_EQ(StringToUInt(L"-1", kDefault), kDefault);
  // A minus sign is refused even before zero, while a plus sign is accepted and, standing alone,
  // gives 0.
  EXPECT_EQ(StringToUInt(L"-0", kDefault), kDefault);
  EXPECT_EQ(StringToUInt(L"4294967295", kDefault), 4294967295u);
  EXPECT_EQ(StringToUInt(L"4294967296", kDefault), kDefault);
  EXPECT_EQ(StringToUInt(L"+", kDefault), 0u);
  EXPECT_EQ(StringToUInt(L"+42", kDefault), 42u);
  EXPECT_EQ(StringToUInt(L"", kDefault), kDefault);
}

TEST(StringConversionTest, SmallHelpers) {
  EXPECT_EQ(ToWString(-17), L"-17");
  EXPECT_EQ(kTrueString, L"true");
  EXPECT_EQ(kFalseString, L"false");
  EXPECT_EQ(ClampToTriState(0), 0);
  EXPECT_EQ(ClampToTriState(1), 1);
  // This is no ordinary clamp to the nearest limit: -1 becomes 2, not 0.
  EXPECT_EQ(ClampToTriState(-1), 2);
  EXPECT_EQ(ClampToTriState(5), 2);
  EXPECT_EQ(TriStateToInt(2), 2);
  std::wstringstream stream;
  stream << L"hello world";
  wchar_t skip[6];
  // Consumes "hello " first, so the check shows that just the text after the read position is
  // returned.
  stream.read(skip, 6);
  EXPECT_EQ(StreamToWString(stream), L"world");
}

TEST(StringConversionTest, BytesToHexString) {
  const uint8_t bytes[] = {0x01, 0xAB};
  EXPECT_EQ(BytesToHexString(bytes, 2, false), L"0x01ab");
  // The flag reverses the order of the bytes, not of the hex digits within a byte.
  EXPECT_EQ(BytesToHexString(bytes, 2, true), L"0xab01");
  EXPECT_EQ(BytesToHexString(bytes, 0, false), L"0x");
}

TEST(StringConversionTest, HexDumpLayout) {
  const uint8_t abc[] = {0x41, 0x42, 0x43};
  // A row has 16 cells of three columns. Three bytes fill 9 of the 48, leaving 39 blanks, and the
  // 10 before the text column make 49.
  EXPECT_EQ(HexDump(abc, 3), L"0000  41 42 43 " + std::wstring(49, L' ') + L"ABC\n");
  EXPECT_EQ(HexDump(abc, 0), L"");

  uint8_t seventeen[17];
  // Seventeen bytes are one more than a row holds, which forces a second row at offset 0x10.
  for (int i = 0; i < 17; ++i) seventeen[i] = static_cast<uint8_t>(0x30 + i);
  const std::wstring dump = HexDump(seventeen, 17);
  const auto firstEnd = dump.find(L'\n');
  ASSERT_NE(firstEnd, std::wstring::npos);
  const std::wstring first = dump.substr(0, firstEnd);
  EXPECT_EQ(first.size(), 4u + 2 + 16 * 3 + 10 + 16);
  EXPECT_EQ(dump.substr(firstEnd + 1, 6), L"0010  ");
  EXPECT_EQ(std::count(dump.begin(), dump.end(), L'\n'), 2);

  const uint8_t special[] = {0x00, 0x1F, 0x80, 0xFF, 0x7F};
  const std::wstring line = HexDump(special, 5);
  // The last six characters are the five text columns and the newline. Control bytes and those
  // from 0x80 show as dots, but 0x7F is printed as it is.
  EXPECT_EQ(line.substr(line.size() - 6), L"....\x7F\n");
}

TEST(StringConversionTest, EscapeJsonStringEscapesEveryControlCharacter) {
  EXPECT_EQ(EscapeJsonString(L"a\"b\\c/d\b\f\n\r\t", true), L"\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"");
  EXPECT_EQ(EscapeJsonString(L"\x0b", false), L"\\u000b");
  EXPECT_EQ(EscapeJsonString(std::wstring(L"\0\x1f", 2), false), L"\\u0000\\u001f");
  EXPECT_EQ(EscapeJsonString(std::wstring{0xE9, 0x1F600, 0x7F}, false), (std::wstring{0xE9, 0x1F600, 0x7F}));

  // Every character below U+0080 round-trips through a JSON parser.
  std::wstring all;
  for (wchar_t c = 0; c < 0x80; ++c) all.push_back(c);
  all += std::wstring{0xE9, 0x1F600};
  // The true flag makes EscapeJsonString add the surrounding quotes, so none are written here.
  const std::string document = "{\"v\":" + WStringToString(EscapeJsonString(all, true)) + "}";
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  ASSERT_TRUE(reader->parse(document.data(), document.data() + document.size(), &value, &errors)) << errors;
  EXPECT_EQ(value["v"].asString(), WStringToString(all));
}

TEST(StringConversionTest, SplitAtEveryKeepsEmptyFields) {
  // There is one field more than there are separators: "a,b," has two commas and gives three
  // fields, and an empty text still gives one.
  const std::vector<std::pair<std::wstring, std::vector<std::wstring>>> cases = {
      {L"", {L""}},
      {L"a", {L"a"}},
      {L"a,,b", {L"a", L"", L"b"}},
      {L",", {L"", L""}},
      {L"a,b,", {L"a", L"b", L""}},
  };
  for (const auto& [text, fields] : cases) EXPECT_EQ(SplitAtEvery(text, L','), fields);
}

}  // namespace oxtest::string_conversion_test
