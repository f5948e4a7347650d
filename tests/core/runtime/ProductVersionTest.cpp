/*
 * Checks the product's version text and short codes, and the parsing and comparison of version
 * numbers. Parsing is tested on an object that already holds 7.8.9, which shows the fields a text
 * leaves untouched, and comparison goes through IsAtLeast on parsed objects.
 */
#include "core/runtime/ProductVersion.h"

#include "core/runtime/Edition.h"

#include <gtest/gtest.h>

namespace oxtest::product_version_test {

using namespace oxhelper;
namespace {

TEST(ProductVersionTest, VersionTextOfThisApplication) {
  // Fatal, because the two texts below hold for edition 21.
  ASSERT_EQ(GetEdition(), 21u);
  EXPECT_EQ(GetProductShortCode(), L"KQ");
  EXPECT_EQ(GetVersionString(), L"11.0.71671 KQ");
}

TEST(ProductVersionTest, ShortCodesByEdition) {
  EXPECT_EQ(GetProductShortCodeForEdition(0), L"Unknown");
  for (std::uint32_t edition : {2u, 21u, 25u}) EXPECT_EQ(GetProductShortCodeForEdition(edition), L"KQ");
  for (std::uint32_t edition : {10u, 20u}) EXPECT_EQ(GetProductShortCodeForEdition(edition), L"PF");
  // These editions give an empty code, as does the number 1000, whereas edition 0 gives the word
  // Unknown.
  for (std::uint32_t edition : {1u, 7u, 8u, 14u, 26u, 29u, 1000u}) {
    EXPECT_EQ(GetProductShortCodeForEdition(edition), L"") << edition;
  }
  // For these editions the shape alone is pinned: one to three capital letters, other than the two
  // codes tested above.
  for (std::uint32_t edition : {3u, 4u, 5u, 6u, 9u, 11u, 12u, 13u, 17u, 22u, 23u, 24u, 27u, 28u}) {
    const std::wstring code = GetProductShortCodeForEdition(edition);
    EXPECT_GE(code.size(), 1u) << edition;
    EXPECT_LE(code.size(), 3u) << edition;
    for (wchar_t c : code) EXPECT_TRUE(c >= L'A' && c <= L'Z') << edition;
    EXPECT_NE(code, L"KQ");
    EXPECT_NE(code, L"PF");
  }
}

TEST(OxVersionTest, ReadsTheNumbersBetweenTheFirstAndLastDigit) {
  struct Case {
    const wchar_t* text;
    std::uint32_t major, minor, build;
  };
  // Fields that a text does not give keep the values 7, 8 and 9 set before.
  const Case cases[] = {
      {L"11.0.71671 KQ", 11, 0, 71671},
      {L"v11.2", 11, 2, 9},
      {L"11..5", 11, 5, 9},
      {L"no digits", 7, 8, 9},
      {L"", 7, 8, 9},
      {L"1.x.3", 1, 8, 3},
      {L"1.2-beta.3", 1, 8, 3},
      {L"4294967295.4294967296.1", 4294967295u, 8, 1},
      {L"1.2.3.4.5", 1, 2, 3},
      {L"...12...", 12, 8, 9},
      {L"1. 2.3", 1, 8, 3},
      {L"\u0661.2.3", 2, 3, 9},  // an Arabic-Indic digit is no decimal digit here
  };
  for (const auto& c : cases) {
    OxVersion version(L"7.8.9");
    // Empty pieces between dots do not count, so 11..5 sets major 11 and minor 5. A piece that is
    // not purely decimal keeps its place but sets nothing: 1.x.3 leaves the minor at 8, and so
    // does 4294967296, which no longer fits in 32 bits. Pieces after the third are ignored.
    version.SetVersion(c.text);
    EXPECT_EQ(version.GetMajor(), c.major) << c.text;
    EXPECT_EQ(version.GetMinor(), c.minor) << c.text;
    EXPECT_EQ(version.GetBuild(), c.build) << c.text;
    // The text is kept whole, including the parts that parsing skips.
    EXPECT_EQ(version.GetText(), c.text);
  }
}

TEST(OxVersionTest, ComparesMajorThenMinorThenBuild) {
  const OxVersion own(L"11.0.71671");
  EXPECT_FALSE(own.IsAtLeast(OxVersion(L"11.0.71672")));
  // The greater major decides, although minor and build are smaller here.
  EXPECT_TRUE(own.IsAtLeast(OxVersion(L"10.9.99999")));
  // Equal numbers count as at least, and the suffix plays no part.
  EXPECT_TRUE(own.IsAtLeast(OxVersion(L"11.0.71671 KQ")));
  EXPECT_FALSE(own.IsAtLeast(OxVersion(L"11.1.0")));
  EXPECT_TRUE(OxVersion(L"12.0.0").IsAtLeast(own));
}

TEST(OxVersionTest, ValidAndIncomplete) {
  EXPECT_FALSE(OxVersion().IsValid());
  EXPECT_TRUE(OxVersion().IsIncomplete());
  EXPECT_TRUE(OxVersion(L"11.0").IsValid());
  // A version can be valid and incomplete at once: 11.0 lacks its build. A minor of 0 is no gap,
  // but a major of 0 is, as 0.1.2 shows below.
  EXPECT_TRUE(OxVersion(L"11.0").IsIncomplete());
  EXPECT_FALSE(OxVersion(L"11.0.71671").IsIncomplete());
  EXPECT_TRUE(OxVersion(L"0.1.2").IsIncomplete());
}

TEST(OxVersionTest, MarkerTexts) {
  // The leading space is part of each marker, and Beta and BETA are separate texts.
  EXPECT_EQ(kVersionMarkerS, L" S");
  EXPECT_EQ(kVersionMarkerR, L" R");
  EXPECT_EQ(kVersionMarkerBeta, L" Beta");
  EXPECT_EQ(kVersionMarkerBETA, L" BETA");
}

}  // namespace

}  // namespace oxtest::product_version_test
