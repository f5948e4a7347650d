// The bytes that the statistics messages of this schema put on the wire.

#include "statistics/GenericCoreData.pb.h"
#include "statistics/OXManagerStatistics.pb.h"
#include "statistics/OXVersionType.pb.h"

#include <gtest/gtest.h>

#include <string>

namespace oxtest::statistics_schema_test {

namespace {

using oxstatisticsevents::GenericCoreData;

std::string Bytes(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(StatisticsSchema, CoreDataEncodings) {
  struct Case {
    const char* name;
    void (*fill)(GenericCoreData&);
    std::string bytes;
  } cases[] = {
      {"fresh", [](GenericCoreData&) {}, ""},
      {"platform 5", [](GenericCoreData& c) { c.set_platform(oxstatisticsevents::OS_TYPE_5); }, Bytes({0x28, 0x05})},
      {"platform at its default", [](GenericCoreData& c) { c.set_platform(oxstatisticsevents::OS_TYPE_1); },
       Bytes({0x28, 0x01})},
      {"old version group, major only", [](GenericCoreData& c) { c.mutable_oxbrindleversion()->set_major(11); },
       Bytes({0x23, 0x08, 0x0B, 0x24})},
      {"old version group, empty", [](GenericCoreData& c) { c.mutable_oxbrindleversion(); }, Bytes({0x23, 0x24})},
      {"secondary class 0", [](GenericCoreData& c) {
         c.set_secondaryinstallationclass(oxstatisticsevents::INSTALLATION_CLASS_0);
       }, Bytes({0x38, 0x00})},
      {"empty record fields", [](GenericCoreData& c) {
         c.mutable_wincoredata();
         c.mutable_productversion();
       }, Bytes({0x6A, 0x00, 0x72, 0x00})},
  };
  for (const Case& c : cases) {
    GenericCoreData core;
    c.fill(core);
    EXPECT_EQ(core.SerializeAsString(), c.bytes) << c.name;
  }
}

TEST(StatisticsSchema, ValuesOutsideAnEnumAreKeptAsUnknownData) {
  struct Case {
    const char* name;
    std::string input;
  } cases[] = {
      {"platform 0", Bytes({0x28, 0x00})},
      {"platform 10", Bytes({0x28, 0x0A})},
      {"installation class 11", Bytes({0x30, 0x0B})},
      {"category 5", Bytes({0x58, 0x05})},
  };
  for (const Case& c : cases) {
    GenericCoreData core;
    ASSERT_TRUE(core.ParseFromString(c.input + Bytes({0x08, 0x07}))) << c.name;
    EXPECT_FALSE(core.has_platform()) << c.name;
    EXPECT_FALSE(core.has_installationclass()) << c.name;
    EXPECT_FALSE(core.has_category()) << c.name;
    EXPECT_EQ(core.wendrakeid(), 7u) << c.name;
    // Written again after the known fields.
    EXPECT_EQ(core.SerializeAsString(), Bytes({0x08, 0x07}) + c.input) << c.name;
  }
}

TEST(StatisticsSchema, ClearRestoresDefaults) {
  GenericCoreData core;
  core.set_platform(oxstatisticsevents::OS_TYPE_5);
  core.set_category(oxstatisticsevents::GenericCoreData_Category_CATEGORY_3);
  core.set_wendrakeid(5);
  core.set_country("X");
  core.mutable_oxbrindleversion()->set_major(1);
  core.mutable_wincoredata()->set_platformvalue(1);
  core.mutable_productversion()->set_versionmajor(1);
  core.Clear();
  EXPECT_EQ(core.platform(), oxstatisticsevents::OS_TYPE_1);
  EXPECT_EQ(core.category(), oxstatisticsevents::GenericCoreData_Category_CATEGORY_1);
  EXPECT_EQ(core.wendrakeid(), 0u);
  EXPECT_EQ(core.country(), "");
  EXPECT_FALSE(core.has_oxbrindleversion());
  EXPECT_FALSE(core.has_wincoredata());
  EXPECT_FALSE(core.has_productversion());
  EXPECT_EQ(core.ByteSizeLong(), 0u);
}

TEST(StatisticsSchema, TypeNames) {
  EXPECT_EQ(GenericCoreData().GetTypeName(), "oxstatisticsevents.GenericCoreData");
  EXPECT_EQ(oxstatisticsevents::GenericCoreData_OxbrindleVersion().GetTypeName(),
            "oxstatisticsevents.GenericCoreData.OxbrindleVersion");
  EXPECT_EQ(oxstatisticsevents::OXManagerStatistics().GetTypeName(), "oxstatisticsevents.OXManagerStatistics");
}

TEST(StatisticsSchema, ManagerStatisticsKindIsWrittenOnlyWhenSet) {
  oxstatisticsevents::OXManagerStatistics message;
  EXPECT_EQ(message.kind(), oxstatisticsevents::MANAGER_STATISTICS_KIND_1);
  EXPECT_EQ(message.SerializeAsString(), "");
  message.set_kind(oxstatisticsevents::MANAGER_STATISTICS_KIND_1);
  EXPECT_EQ(message.SerializeAsString(), Bytes({0x10, 0x01}));
  oxstatisticsevents::OXManagerStatistics parsed;
  ASSERT_TRUE(parsed.ParseFromString(Bytes({0x10, 0x03})));
  EXPECT_FALSE(parsed.has_kind());
  EXPECT_EQ(parsed.SerializeAsString(), Bytes({0x10, 0x03}));
}

TEST(StatisticsSchema, VersionAttributesAcceptedPackedWrittenUnpacked) {
  oxstatisticsevents::OXVersionType version;
  ASSERT_TRUE(version.ParseFromString(Bytes({0x2A, 0x02, 0x01, 0x01})));
  EXPECT_EQ(version.attributes_size(), 2);
  EXPECT_EQ(version.SerializeAsString(), Bytes({0x28, 0x01, 0x28, 0x01}));
  oxstatisticsevents::OXVersionType other;
  ASSERT_TRUE(other.ParseFromString(Bytes({0x28, 0x02})));
  EXPECT_EQ(other.attributes_size(), 0);
  EXPECT_EQ(other.SerializeAsString(), Bytes({0x28, 0x02}));
}

}  // namespace

}  // namespace oxtest::statistics_schema_test
