/*
 * Checks what follows from the edition number: feature masks, product codes and yes/no predicates.
 * The edition is shared state that SetEdition changes and the predicates read, while the Compute
 * functions and GetProductCodeForEdition are handed a number. The fixture puts the application's
 * edition back after each test, so a test may leave another one set. The device profile is shared
 * too, and the test that changes it restores it itself.
 */
#include "core/runtime/EditionFeatures.h"

#include "platform/DeviceProfile.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace oxtest::edition_features_test {

namespace {

using namespace oxhelper;

// Sets an edition for one test and restores this application's edition.
class EditionFeaturesTest : public ::testing::Test {
 protected:
  void TearDown() override { SetEdition(kApplicationEdition); }
};

// Sets no edition and so relies on 21 being in force when the test starts.
TEST_F(EditionFeaturesTest, MasksAndProductCodeOfThisApplication) {
  EXPECT_EQ(GetEdition(), 21u);
  EXPECT_EQ(EditionFeatureMask(), 0x40860A98u);
  EXPECT_EQ(EditionExtendedFeatureMask(), 0x00002868u);
  EXPECT_EQ(GetProductCode(), L"OXKQ");
  EXPECT_EQ(GetExtendedFeatures(0), 0x2868u);
  EXPECT_EQ(GetFeatureWordMask(0x68), 0xFC00);
  EXPECT_EQ(GetFeatureWord2(), 509u);
  EXPECT_EQ(GetPlatformType(), 4u);
}

// The first argument adds 0x00100000, which turns 0x40860A98 into 0x40960A98; the other two
// concern bits that this edition's mask lacks.
TEST_F(EditionFeaturesTest, SupportedFeaturesFollowTheClientSettings) {
  EXPECT_EQ(GetSupportedFeatures(false, true, false), 0x40860A98u);
  EXPECT_EQ(GetSupportedFeatures(true, true, false), 0x40960A98u);
  EXPECT_EQ(GetSupportedFeatures(false, false, false), 0x40860A98u) << "bit 0x40 is already clear";
  EXPECT_EQ(GetSupportedFeatures(false, true, true), 0x40860A98u) << "0x02000000 is not set here";

  // The overloads need only a GetBool that takes a name. Every name but one reads as false here,
  // which gives the same mask as true for the first argument above.
  struct Settings {
    bool GetBool(const std::wstring& name) const { return name == L"HideOnlineStateOfOX"; }
  };
  EXPECT_EQ(GetSupportedFeatures(Settings{}), 0x40960A98u);
  EXPECT_EQ(GetExtendedFeatures(Settings{}, 0), 0x2868u);
}

// Against the 0x2868 of edition 25, edition 20 lacks 0x0840, and edition 5 lacks 0x40 but has
// 0x04.
TEST_F(EditionFeaturesTest, MasksOfOtherEditions) {
  EXPECT_EQ(ComputeEditionFeatureMask(21), 0x40860A98u);
  EXPECT_EQ(ComputeEditionFeatureMask(10), 0x40860A98u | 0x1000u);
  EXPECT_EQ(ComputeEditionFeatureMask(28), 0x40860A98u | 0x1000u);
  EXPECT_EQ(ComputeEditionFeatureMask(23), 0x40860A98u | 0x00200000u | 0x04000000u);
  EXPECT_EQ(ComputeEditionFeatureMask(16), 0x40860A98u | 0x04000000u);
  EXPECT_EQ(ComputeEditionExtendedFeatureMask(25), 0x2868u);
  EXPECT_EQ(ComputeEditionExtendedFeatureMask(20), 0x2028u);
  EXPECT_EQ(ComputeEditionExtendedFeatureMask(5), 0x282Cu);
}

// Bit 0x02 of the argument adds 0x001F and bit 0x80 adds 0x03E0 to the base 0xFC00; both together
// fill the word.
TEST_F(EditionFeaturesTest, FeatureWordMask) {
  EXPECT_EQ(GetFeatureWordMask(0x82), 0xFFFF);
  EXPECT_EQ(GetFeatureWordMask(0x02), 0xFC1F);
  EXPECT_EQ(GetFeatureWordMask(0x80), 0xFFE0);
  EXPECT_EQ(GetFeatureWordMask(0x00), 0xFC00);
}

// Each set lists the editions from 1 to 30 for which the predicate holds, so a wrong yes fails as
// well as a wrong no. A higher edition needs a higher loop bound to be covered.
TEST_F(EditionFeaturesTest, PredicateTable) {
  const struct {
    const char* name;
    std::function<bool()> predicate;
    std::set<std::uint32_t> editions;
  } table[] = {
      {"1_5_6_24", IsEditionIn1_5_6_24, {1, 5, 6, 24}},
      {"4_12_27", IsEditionIn4_12_27, {4, 12, 27}},
      {"QuorrelIos", IsEditionQuorrelIos, {28}},
      {"SingleVersionAppIos", IsEditionSingleVersionAppIos, {23}},
      {"1_4_9_24_28", IsEditionIn1_4_9_24_28, {1, 4, 9, 24, 28}},
      {"2_3_5_6_10_11", IsEditionIn2_3_5_6_10_11, {2, 3, 5, 6, 10, 11}},
      {"20_21_23_25_27", IsEditionIn20_21_23_25_27, {20, 21, 23, 25, 27}},
      {"KindquayApp", IsEditionKindquayApp, {21, 27}},
      {"MkqIos", IsEditionMkqIos, {21}},
      {"16", IsEdition16, {16}},
      {"1_5_6_23_24", IsEditionIn1_5_6_23_24, {1, 5, 6, 23, 24}},
      {"2_3_4_12_27", IsEditionIn2_3_4_12_27, {2, 3, 4, 12, 27}},
      {"1_5_6_16_23_24", IsEditionIn1_5_6_16_23_24, {1, 5, 6, 16, 23, 24}},
      {"MeetingAppOrQuorrelIos", IsEditionMeetingAppOrQuorrelIos, {10, 11, 20, 28}},
      {"MeetingAppOrGlimmerkitIos", IsEditionMeetingAppOrGlimmerkitIos, {10, 11, 20, 25}},
      {"KindquayAppOrGlimmerkitIos", IsEditionKindquayAppOrGlimmerkitIos, {21, 25, 27}},
      {"SingleVersionAppOr1_5_6_24", IsEditionSingleVersionAppOr1_5_6_24, {1, 5, 6, 23, 24}},
      {"ModuleType1", EditionHasModuleType1, {23, 25}},
      {"Clipboard", EditionHasClipboardModule, {2, 3, 21, 25, 27}},
      {"Chat", EditionHasChatModule, {2, 3, 21, 27}},
      {"Param30", EditionInfoParam30Enabled, {}},  // inverted below
  };
  for (std::uint32_t edition = 1; edition <= 30; ++edition) {
    SetEdition(edition);
    ASSERT_EQ(GetEdition(), edition);
    for (const auto& row : table) {
      bool expected = row.editions.count(edition) != 0;
      // The row is found by its name: renamed in the table, it would fall back to its empty set.
      if (std::string(row.name) == "Param30") expected = edition != 23;
      EXPECT_EQ(row.predicate(), expected) << row.name << " edition " << edition;
    }
    EXPECT_EQ(IsNotEditionMeetingApp(), edition != 10 && edition != 11 && edition != 20) << edition;
    EXPECT_EQ(EditionIpcHandlerSwitch(), edition == 23);
    EXPECT_EQ(EditionIpcCategorySwitch(), IsEditionIn1_5_6_16_23_24());
  }
}

// Editions 2 and 21 share OXKQ and the way back gives 2, so 21 does not survive the round trip.
// Editions 1 and 28 share OX, which maps to 1. Matching is exact: another case or a trailing blank
// gives 0.
TEST_F(EditionFeaturesTest, ProductCodes) {
  EXPECT_EQ(GetProductCodeForEdition(2), L"OXKQ");
  EXPECT_EQ(GetProductCodeForEdition(21), L"OXKQ");
  EXPECT_EQ(GetProductCodeForEdition(1), L"OX");
  EXPECT_EQ(GetProductCodeForEdition(28), L"OX");
  EXPECT_EQ(GetEditionOfProductCode(L"OXKQ"), 2u);
  EXPECT_EQ(GetEditionOfProductCode(L"oxkq"), 0u);
  EXPECT_EQ(GetEditionOfProductCode(L"OX"), 1u);
  EXPECT_EQ(GetEditionOfProductCode(L"OXKQ "), 0u);
  // Every edition with a code of its own maps back to itself.
  std::set<std::wstring> codes;
  for (std::uint32_t edition : {3u, 4u, 5u, 6u, 10u, 11u, 12u, 17u, 20u, 23u, 24u, 25u, 27u}) {
    const std::wstring code = GetProductCodeForEdition(edition);
    EXPECT_NE(code, L"OX");
    EXPECT_TRUE(codes.insert(code).second) << "one code per edition";
    EXPECT_EQ(GetEditionOfProductCode(code), edition);
  }
  EXPECT_TRUE(IsProductCodeIn2_3(L"OXKQ"));
  EXPECT_TRUE(IsProductCodeIn2_3(GetProductCodeForEdition(3)));
  EXPECT_TRUE(IsProductCodeMeetingApp(GetProductCodeForEdition(20)));
  EXPECT_FALSE(IsProductCodeMeetingApp(L"OXKQ"));
}

// The major version counts as a number: compared as text, 17.2 would sort before 8 and pass.
TEST_F(EditionFeaturesTest, ProcessModuleOnlyUpToSystemVersion8) {
  const auto previous = oxplatform::GetDeviceProfile();
  auto profile = previous;
  const std::pair<const char*, bool> cases[] = {{"8.4.1", true}, {"8", true}, {"9.0", false}, {"17.2", false}};
  for (const auto& [version, expected] : cases) {
    profile.systemVersion = version;
    oxplatform::SetDeviceProfile(profile);
    EXPECT_EQ(EditionHasProcessModule(), expected) << version;
  }
  // Edition 21 has the module on version 8, so the refusal here comes from the edition.
  SetEdition(10);
  profile.systemVersion = "8.0";
  oxplatform::SetDeviceProfile(profile);
  EXPECT_FALSE(EditionHasProcessModule()) << "not in the meeting app";
  oxplatform::SetDeviceProfile(previous);
}

}  // namespace

}  // namespace oxtest::edition_features_test
