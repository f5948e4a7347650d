/*
 * Checks the conversions between arrays of boxed objects and typed vectors, in both directions.
 * Reading picks out the elements of the fitting kind and skips the rest, so a result can be
 * shorter than its array. Writing keeps one element for each value.
 */
#include "core/runtime/NSArrayVector.h"

#include <gtest/gtest.h>

namespace oxtest::ns_array_vector_test {

using namespace oxhelper;
using oxplatform::Number;
using oxplatform::Object;

TEST(NSArrayVectorTest, ElementsOfAnotherKindAreSkipped) {
  const Object::Array mixed{std::string("x"), Number::WithInt(5), std::string("y"), Object(),
                            std::string("2"), Number::WithDouble(3.9), Number::WithBool(true)};
  EXPECT_EQ(StringVector(mixed), (std::vector<std::wstring>{L"x", L"y", L"2"}));
  // 3.9 is cut to 3 and true counts as 1. The string "2" is not parsed, so it is skipped like the
  // other strings.
  EXPECT_EQ(IntegerVector(mixed), (std::vector<std::int32_t>{5, 3, 1}));
  EXPECT_EQ(UnsignedIntegerVectorWithArray(mixed), (std::vector<std::uint32_t>{5, 3, 1}));
  EXPECT_EQ(BoolVector(mixed), (std::vector<bool>{true, true, true}));

  EXPECT_TRUE(StringVectorFrom(Object()).empty());
  // An object that is no array gives an empty vector, just as an empty object does; a lone string
  // is not treated as an array of one.
  EXPECT_TRUE(StringVectorFrom(Object(std::string("x"))).empty());
  EXPECT_EQ(StringVectorFrom(Object(mixed)).size(), 3u);
  EXPECT_TRUE(IntegerVector({}).empty());
}

TEST(NSArrayVectorTest, VectorsRoundTrip) {
  std::vector<bool> flags;
  for (int i = 0; i < 33; ++i) flags.push_back(i % 3 == 0);  // crosses a word of the packing
  const Object::Array boxed = ArrayWithBoolVector(flags);
  ASSERT_EQ(boxed.size(), 33u);
  // The element must be boxed as a boolean; a plain number 0 or 1 would read back equal and hide
  // the difference.
  EXPECT_TRUE(boxed[32].AsNumber()->IsBoolean());
  EXPECT_EQ(BoolVector(boxed), flags);

  // The smallest value is written as a subtraction because 2147483648 alone does not fit an int.
  const std::vector<std::int32_t> integers{-2147483647 - 1, 0, 2147483647};
  EXPECT_EQ(IntegerVector(ArrayWithIntegerVector(integers)), integers);
  // 4000000000 lies above the signed 32-bit maximum, so a detour through a signed value would
  // show.
  const std::vector<std::uint32_t> unsignedIntegers{0, 4000000000u};
  EXPECT_EQ(UnsignedIntegerVectorWithArray(ArrayWithUnsignedIntegerVector(unsignedIntegers)), unsignedIntegers);

  // Strings stop at a NUL; a value that is no text gives "".
  const Object::Array strings =
      ArrayWithStringVector({L"\u00e4\U0001F600", std::wstring(L"a\0b", 3), std::wstring(1, wchar_t(0xD800))});
  // The lone surrogate 0xD800 cannot be encoded, and its element becomes "" and is not dropped, so
  // positions still match.
  EXPECT_EQ(strings, (Object::Array{std::string("\xc3\xa4\xf0\x9f\x98\x80"), std::string("a"), std::string()}));
  EXPECT_EQ(StringVector(strings), (std::vector<std::wstring>{L"\u00e4\U0001F600", L"a", L""}));
}

TEST(NSArrayVectorTest, FileUrlsGiveTheirPathsPrecomposed) {
  // The path holds "e" followed by the combining accent U+0301, and the result has the single
  // character U+00E9. The web address is no file, yet it keeps its place as "".
  const std::vector<oxplatform::URL> urls{oxplatform::URL::FileURLWithPath("/files/Cafe\xcc\x81.txt"),
                                          oxplatform::URL::URLWithString("https://example.invalid/x")};
  EXPECT_EQ(StringVectorFromFileURLs(urls), (std::vector<std::wstring>{L"/files/Caf\u00e9.txt", L""}));
}

}  // namespace oxtest::ns_array_vector_test
