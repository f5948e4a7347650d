/*
 * Checks that a most-recently-used list saved through the storage lands in the settings as wide
 * strings and loads back equal. The fixture connects a settings object holding an empty list to
 * the shared user defaults. A separate test runs without that connection and expects nil.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/settings/MostRecentlyUsedStorage.h"
#include "core/settings/OXUserDefaults.h"
#include "core/settings/Settings.h"

namespace oxtest::most_recently_used_storage_test {

namespace {

using oxplatform::Object;

// The list is a string list in the settings, as in the user-settings table.
class MRUSettings : public oxhelper::Settings {
 public:
  MRUSettings() : Settings({2, 0}, {}, 0) {
    AddProperty(L"MRU", std::vector<std::wstring>{}, 0x40000082, 72);
  }
};

class MostRecentlyUsedStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OXUserDefaults::resetOXUserDefaults();
    // The resolver shares ownership of the fixture's settings, so the test can inspect the very
    // object the storage writes to.
    OXUserDefaults::oxUserDefaults()->addSettingsResolver(
        OXUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
  }
  void TearDown() override { OXUserDefaults::resetOXUserDefaults(); }
  std::shared_ptr<MRUSettings> settings = std::make_shared<MRUSettings>();
};

TEST_F(MostRecentlyUsedStorageTest, SavedListIsLoadedBackFromTheSettings) {
  MostRecentlyUsedStorage storage;
  storage.setFilePath("/ignored/mru.plist");
  storage.saveMRU(Object(Object::Array{Object("123 456 789"), Object("987 654 321")}));

  EXPECT_EQ(settings->GetStringVector(L"MRU"), (std::vector<std::wstring>{L"123 456 789", L"987 654 321"}));
  EXPECT_EQ(storage.loadMRU(), Object(Object::Array{Object("123 456 789"), Object("987 654 321")}));
}

// A plain TEST skips the fixture's SetUp, so no resolver is added after the reset and the saved
// value must not come back.
TEST(MostRecentlyUsedStorageWithoutSettings, LoadsNilWhenNoSettingsKnowTheKey) {
  OXUserDefaults::resetOXUserDefaults();
  MostRecentlyUsedStorage storage;
  storage.saveMRU(Object(Object::Array{Object("1")}));
  EXPECT_TRUE(storage.loadMRU().IsNil());
  OXUserDefaults::resetOXUserDefaults();
}

}  // namespace

}  // namespace oxtest::most_recently_used_storage_test
