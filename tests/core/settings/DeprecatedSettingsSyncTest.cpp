/*
 * Runs the move of the deprecated CopyClipboardOnStartup key into the ClipboardSync property
 * against a plist on disk. The fixture redirects AppHome to a temporary directory, and the tests
 * write the preferences file there before they load settings from it. They then run the sync and
 * compare its return value, the property in memory and the keys left in the file. The return value
 * tells whether a value was migrated, so the cases that must not migrate also check that nothing
 * moved.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <unistd.h>

#include "core/runtime/Logging.h"
#include "core/settings/DeprecatedSettingsSync.h"
#include "core/settings/Settings.h"
#include "core/settings/SettingsStorageFactory.h"
#include "core/settings/StoragePlistIOS.h"
#include "platform/AppHome.h"
#include "platform/Preferences.h"

namespace oxtest::deprecated_settings_sync_test {

namespace {

namespace fs = std::filesystem;
using oxhelper::DeprecatedSettingsSync;
using oxhelper::Settings;

// User settings as far as the migration needs them.
class ClipboardSettings : public Settings {
 public:
  // The property starts as true, so a false seen later can only have come from the file or the
  // migration.
  ClipboardSettings() : Settings({2, 0}, {}, 0) { AddProperty(L"ClipboardSync", true, 0x2, 16); }
};

class DeprecatedSettingsSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(0);
    // The fixture is built anew for each test, so the counter has to be static: with the process
    // ID it gives names ending in -0, -1 and so on, and no test sees another's file.
    static int counter = 0;
    root = fs::temp_directory_path() /
           ("ox-deprecated-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(root);
    // SetRoot() hands back the root it replaces, which TearDown() puts back.
    previousRoot = oxplatform::AppHome::SetRoot(root);
    // Must come after SetRoot(), since the preferences path is taken from the root in force.
    file = oxplatform::AppHome::Preferences() / (oxhelper::StoragePlistIOS::DomainIdentifier() + ".plist");
  }
  void TearDown() override {
    oxplatform::AppHome::SetRoot(previousRoot);
    fs::remove_all(root);
  }

  // Replaces the whole file. The entries are pasted unescaped between the dict tags, so they must
  // be well-formed plist XML.
  void WriteFile(const std::string& entries) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>"
        << entries << "</dict></plist>\n";
  }
  // The file as it is on disk now.
  oxplatform::PlistPtr ReadFile() const {
    // Parses the bytes directly instead of asking the preferences classes, so the checks do not
    // depend on anything those hold in memory.
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return oxplatform::ParsePreferencesPlist(bytes.data(), bytes.size());
  }
  bool FileHas(const char* key) const {
    oxplatform::PlistPtr dict = ReadFile();
    // A file that is missing or does not parse also counts as not having the key.
    return dict && plist_dict_get_item(static_cast<plist_t>(dict.get()), key) != nullptr;
  }
  std::string FileText() const {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Builds a new object on each call, so its values come from the storage and not from an earlier
  // run.
  std::shared_ptr<ClipboardSettings> LoadedSettings() {
    auto settings = std::make_shared<ClipboardSettings>();
    settings->LoadFromStorage(oxhelper::CreateSettingsStorage(1, 1, L""), {});
    return settings;
  }

  fs::path root;
  fs::path previousRoot;
  fs::path file;
};

TEST_F(DeprecatedSettingsSyncTest, FalseBecomesClipboardSyncAndTheDeprecatedKeyLeavesTheFile) {
  WriteFile("<key>CopyClipboardOnStartup</key><false/><key>Other</key><string>kept</string>");
  auto settings = LoadedSettings();
  // The file has no ClipboardSync yet, so the default true shows here and the false below is the
  // migrated value.
  ASSERT_TRUE(settings->GetBool(L"ClipboardSync"));

  EXPECT_TRUE(DeprecatedSettingsSync::syncSettingsAndRemoveDeprecated(*settings));
  EXPECT_FALSE(settings->GetBool(L"ClipboardSync"));
  EXPECT_FALSE(FileHas("CopyClipboardOnStartup"));
  EXPECT_TRUE(FileHas("ClipboardSync")) << FileText();  // the new value survived the removal
  EXPECT_TRUE(FileHas("Other"));

  // A second run finds nothing to do; a fresh object reads the migrated value.
  const std::string before = FileText();
  EXPECT_FALSE(DeprecatedSettingsSync::syncSettingsAndRemoveDeprecated(*settings));
  EXPECT_EQ(FileText(), before);
  EXPECT_FALSE(LoadedSettings()->GetBool(L"ClipboardSync"));
}

TEST_F(DeprecatedSettingsSyncTest, NumberIsTakenAsBoolean) {
  // Integer 0 has to give the same result as a false element.
  WriteFile("<key>CopyClipboardOnStartup</key><integer>0</integer>");
  auto settings = LoadedSettings();
  EXPECT_TRUE(DeprecatedSettingsSync::syncSettingsAndRemoveDeprecated(*settings));
  EXPECT_FALSE(settings->GetBool(L"ClipboardSync"));
  EXPECT_FALSE(FileHas("CopyClipboardOnStartup"));
}

TEST_F(DeprecatedSettingsSyncTest, UnreadableValueOrMissingTargetLeavesEverythingAsItIs) {
  // A string is not converted, even one that reads like a refusal, so the key stays for lack of a
  // usable value.
  WriteFile("<key>CopyClipboardOnStartup</key><string>no</string>");
  auto settings = LoadedSettings();
  EXPECT_FALSE(DeprecatedSettingsSync::syncSettingsAndRemoveDeprecated(*settings));
  EXPECT_TRUE(settings->GetBool(L"ClipboardSync"));
  EXPECT_TRUE(FileHas("CopyClipboardOnStartup"));

  // The second half uses a readable value but settings that have no ClipboardSync property to
  // receive it.
  Settings withoutClipboard({2, 0}, {}, 0);
  auto preferences = oxplatform::PreferencesDomain::ForFile(file);
  auto storage = oxhelper::CreateSettingsStorage(1, 1, L"");
  WriteFile("<key>CopyClipboardOnStartup</key><true/>");
  // The file was rewritten after the preferences object was made, so the object is synchronized
  // before the migration reads through it.
  ASSERT_TRUE(preferences->Synchronize());
  EXPECT_FALSE(DeprecatedSettingsSync::syncSettingsAndRemoveDeprecated(withoutClipboard, *preferences, *storage));
  EXPECT_TRUE(FileHas("CopyClipboardOnStartup"));
}

TEST_F(DeprecatedSettingsSyncTest, MissingFileChangesNothing) {
  auto settings = LoadedSettings();
  EXPECT_FALSE(DeprecatedSettingsSync::syncSettingsAndRemoveDeprecated(*settings));
  EXPECT_TRUE(settings->GetBool(L"ClipboardSync"));
}

}  // namespace

}  // namespace oxtest::deprecated_settings_sync_test
