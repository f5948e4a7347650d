// The settings object over the real property-list storage: what reaches the
// file, and what a second settings object reads back from it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "core/runtime/Logging.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/Settings.h"
#include "core/settings/SettingsStorageFactory.h"
#include "core/settings/StoragePlistIOS.h"
#include "platform/AppHome.h"
#include "platform/Preferences.h"

namespace oxtest::settings_plist_storage_test {

namespace {

namespace fs = std::filesystem;
namespace keys = oxhelper::GlobalSettingsKeys;
using oxhelper::Settings;

// A settings object of kind 1 with a few extra properties: an encrypted string, and names with a
// backslash to exercise nested storage keys.
class MachineLikeSettings : public Settings {
 public:
  MachineLikeSettings() : Settings({1, 0}, {}, 0) {
    AddProperty(L"Secret", std::wstring(), 0x1, 264);
    AddProperty(L"Temp\\Flag", false, 0x1, 16);
    // A and B share the first component Group, so both end up below one top-level key in the file.
    AddProperty(L"Group\\A", std::int32_t{0}, 0x1, 2);
    AddProperty(L"Group\\B", std::int32_t{0}, 0x1, 2);
  }
};

class SettingsPlistStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(0);
    static int counter = 0;
    // The process id separates parallel test runs and the counter separates tests within one run,
    // so no two share a directory.
    root = fs::temp_directory_path() / ("ox-settings-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(root);
    // Redirects the app home before a storage is created; the old root is kept for TearDown to
    // restore.
    previousRoot = oxplatform::AppHome::SetRoot(root);
  }
  void TearDown() override {
    oxplatform::AppHome::SetRoot(previousRoot);
    fs::remove_all(root);
  }
  std::unique_ptr<MachineLikeSettings> Loaded() {
    // A new object starts from defaults, so whatever differs after the load came from the file.
    auto settings = std::make_unique<MachineLikeSettings>();
    EXPECT_TRUE(settings->LoadFromStorage(oxhelper::CreateSettingsStorage(1, 1, L""), {}));
    return settings;
  }
  bool DomainHas(const char* key) {
    auto domain = oxplatform::PreferencesDomain::ForIdentifier(oxhelper::StoragePlistIOS::DomainIdentifier());
    // Synchronizes first so that the check sees what the storage wrote, not an older state of the
    // domain.
    EXPECT_TRUE(domain->Synchronize());
    return domain->HasKey(key);
  }

  fs::path root;
  fs::path previousRoot;
};

TEST_F(SettingsPlistStorageTest, ValuesRoundTripAndDefaultsLeaveTheFile) {
  {
    // The inner scope destroys this object before the file is checked, so the second object cannot
    // depend on it.
    auto settings = Loaded();
    settings->SetProperty(keys::Log_Level, std::int32_t{50}, false, oxhelper::ChangedByUser);
    settings->SetProperty(L"Secret", std::wstring(L"pa55"), false, oxhelper::ChangedByUser);
    settings->SetProperty(L"Temp\\Flag", true, false, oxhelper::ChangedByUser);
    settings->SetProperty(keys::Version, std::wstring(L"11.0.1"), false, oxhelper::ChangedByUser);  // 0x40
    settings->SetProperty(keys::Uses_CustomServer, true, false, oxhelper::ChangedByUser);  // not kind 1
  }
  EXPECT_TRUE(DomainHas("Log_Level"));
  // Temp\Flag is stored below its first component, so the top-level key is Temp.
  EXPECT_TRUE(DomainHas("Temp"));
  EXPECT_FALSE(DomainHas("Uses_CustomServer"));
  EXPECT_TRUE(DomainHas("Version"));

  auto second = Loaded();
  EXPECT_EQ(second->GetInt(keys::Log_Level), 50);
  EXPECT_EQ(second->GetString(L"Secret"), L"pa55");
  EXPECT_TRUE(second->GetBool(L"Temp\\Flag"));
  EXPECT_EQ(second->GetString(keys::Version), L"");  // written, but never read back

  // 100 and false are the defaults, so both entries are removed. Flag was the last one below Temp,
  // and the empty group disappears with it.
  second->SetProperty(keys::Log_Level, std::int32_t{100}, false, oxhelper::ChangedByUser);
  second->SetProperty(L"Temp\\Flag", false, false, oxhelper::ChangedByUser);
  EXPECT_FALSE(DomainHas("Log_Level"));
  EXPECT_FALSE(DomainHas("Temp"));
}

TEST_F(SettingsPlistStorageTest, ConcurrentSetsBelowOneFirstComponentKeepEachOther) {
  auto settings = Loaded();
  auto run = [&](const wchar_t* name) {
    // Each write changes the shared Group entry. If two writes overlapped unguarded, one thread
    // could put back an older copy and lose the other's value.
    for (std::int32_t i = 1; i <= 20; ++i) settings->SetProperty(name, i, false, oxhelper::ChangedByUser);
  };
  std::thread a(run, L"Group\\A");
  std::thread b(run, L"Group\\B");
  a.join();
  b.join();
  // Reads from the file, because the first object's memory would show 20 even if a stored value
  // had been lost.
  auto second = Loaded();
  EXPECT_EQ(second->GetInt(L"Group\\A"), 20);
  EXPECT_EQ(second->GetInt(L"Group\\B"), 20);
}

}  // namespace

}  // namespace oxtest::settings_plist_storage_test
