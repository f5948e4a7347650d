/*
 * Checks the lookup of texts by id on string tables written to a temporary bundle: first the
 * user's language, then English, then the id itself. The tables read are kept for each bundle
 * object, so a test that changes files installs a new object before it looks texts up. Edition 25
 * takes another path and reads only a resource bundle nested in the main one.
 */
#include "core/runtime/LoadLocalizedString.h"

#include "core/runtime/BundleTexts.h"
#include "core/runtime/Edition.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NSStringTranslation.h"
#include "platform/Locale.h"
#include "support/LogCapture.h"
#include "support/TemporaryBundle.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace oxtest::load_localized_string_test {

using namespace oxhelper;
using oxplatform::Bundle;

// Gives each test a German user with an English and a partial German table.
class LoadLocalizedStringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogLevel(0);
    oxplatform::SetPreferredLanguagesForTesting({"de-DE"});
    // Each id stands for one case: IDS_A is only in English, IDS_B is in both, and IDS_S has its
    // own id as its German text, which counts as missing.
    files_.WriteTable("en.lproj", {{"IDS_A", "A"}, {"IDS_B", "B"}, {"IDS_S", "S"}});
    files_.WriteTable("de.lproj", {{"IDS_B", "Bde"}, {"IDS_S", "IDS_S"}});
    Install();
  }
  // Main bundle, kept translations, languages and edition belong to the process, so each is put
  // back for the tests that follow.
  void TearDown() override {
    Bundle::SetMainBundleForTesting(nullptr);
    ResetTranslationForTesting();
    oxplatform::SetPreferredLanguagesForTesting({});
    SetEdition(kApplicationEdition);
  }
  // A new bundle object of the folder as the main bundle.
  std::shared_ptr<Bundle> Install() {
    auto bundle = files_.MakeBundle();
    Bundle::SetMainBundleForTesting(bundle);
    return bundle;
  }

  TemporaryBundle files_;
};

TEST_F(LoadLocalizedStringTest, TheUsersLanguageThenEnglishThenTheId) {
  EXPECT_EQ(LoadLocalizedString("IDS_B"), L"Bde");
  EXPECT_EQ(LoadLocalizedString("IDS_A"), L"A");
  EXPECT_EQ(LoadLocalizedString("IDS_S"), L"S");  // translated as itself: missing
  // Neither table has this id, so the id comes back.
  EXPECT_EQ(LoadLocalizedString(L"IDS_FT_ALLOW"), L"IDS_FT_ALLOW");
  EXPECT_EQ(LoadLocalizedString(oxplatform::PlatformString::StringWithUtf8("IDS_B")), L"Bde");
  EXPECT_EQ(LoadLocalizedString(oxplatform::PlatformStringRef()), L"");
}

TEST_F(LoadLocalizedStringTest, EachTableIsReadOncePerBundleObject) {
  const auto bundle = Install();
  // Drops what earlier lookups kept before the new bundle is set, so that the read counts below
  // start fresh.
  ResetTranslationForTesting();
  SetBundleForTranslation(bundle);  // the screens' lookup shares what the core's keeps
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // Six threads start without any table loaded and so compete for the first read. Their 1200
    // lookups, including those of an id that no table has, may cause only one read of each table.
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(LoadLocalizedString("IDS_B"), L"Bde");
        EXPECT_EQ(LoadLocalizedString("IDS_A"), L"A");
        EXPECT_EQ(LoadLocalizedString("IDS_MISSING"), L"IDS_MISSING");
        EXPECT_EQ(TLC("IDS_A")->ToUtf8(), "A");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The counts are kept per bundle object: this one is the main bundle's, the English folder's
  // bundle has its own.
  EXPECT_EQ(bundle->stringTableReads(), 1u);
  const auto english = BundleTexts(bundle).LanguageBundle("en").bundle();
  ASSERT_TRUE(english);
  EXPECT_EQ(english->stringTableReads(), 1u);

  // Another bundle object keeps bundles of its own.
  const auto next = Install();
  EXPECT_EQ(LoadLocalizedString("IDS_A"), L"A");
  EXPECT_NE(BundleTexts(next).LanguageBundle("en").bundle(), english);
  // The lookup after the second Install went to the new object's English bundle, so the old count
  // has not moved.
  EXPECT_EQ(english->stringTableReads(), 1u);
}

TEST_F(LoadLocalizedStringTest, ABundleWithoutEnglishGivesTheFirstLookupsText) {
  TemporaryBundle germanOnly;
  germanOnly.WriteTable("de.lproj", {{"IDS_B", "Bde"}});
  Bundle::SetMainBundleForTesting(germanOnly.MakeBundle());
  EXPECT_EQ(LoadLocalizedString("IDS_B"), L"Bde");
  // Without an English table there is no second lookup, and the first one gives the id for a
  // missing text.
  EXPECT_EQ(LoadLocalizedString("IDS_A"), L"IDS_A");
}

TEST_F(LoadLocalizedStringTest, Edition25ReadsOnlyTheResourceBundle) {
  SetEdition(25);
  // As long as the resource bundle does not exist, edition 25 gets an empty text, not the id.
  EXPECT_EQ(LoadLocalizedString("IDS_B"), L"");
  EXPECT_EQ(LoadLocalizedString("IDS_FT_ALLOW"), L"");
  EXPECT_FALSE(SdkBundleExists());
  EXPECT_EQ(SdkBundle(), nullptr);

  files_.WriteTable("GlimmerkitResources.bundle/en.lproj", {{"IDS_A", "A kit"}, {"IDS_K", "K kit"}});
  files_.WriteTable("GlimmerkitResources.bundle/de.lproj", {{"IDS_K", "K kit de"}});
  // The nested folder was written after the last Install, so a new bundle object is needed to see
  // it.
  Install();
  EXPECT_TRUE(SdkBundleExists());
  ASSERT_TRUE(SdkBundle());
  EXPECT_EQ(SdkBundle()->bundlePath(), files_.path() / "GlimmerkitResources.bundle");
  EXPECT_EQ(LoadLocalizedString("IDS_K"), L"K kit de");
  // The main English table has "A" for this id; "A kit" shows that the nested one was read.
  EXPECT_EQ(LoadLocalizedString("IDS_A"), L"A kit");
  EXPECT_EQ(LoadLocalizedString("IDS_B"), L"IDS_B");  // the main bundle's tables are not consulted

  SetEdition(kApplicationEdition);
  // With the application's edition back, the nested tables are out of reach again and the id is
  // returned.
  EXPECT_EQ(LoadLocalizedString("IDS_K"), L"IDS_K");
}

TEST_F(LoadLocalizedStringTest, AnUnreadableTableIsLoggedOnceAndItsTextsFallBack) {
  // The property list breaks off after a key, so the German table cannot be parsed and IDS_B falls
  // back to the English "B".
  files_.WriteFile("de.lproj/Localizable.strings", "<?xml version=\"1.0\"?><plist><dict><key>IDS_B</key>");
  Install();
  LogCapture log;
  EXPECT_EQ(LoadLocalizedString("IDS_B"), L"B");
  EXPECT_EQ(LoadLocalizedString("IDS_B"), L"B");
  const std::wstring file = (files_.path() / "de.lproj" / "Localizable.strings").wstring();
  size_t lines = 0;
  // Other code may log too, so only the lines that name this file are counted: two lookups, one
  // line at level 400.
  for (const auto& [level, text] : log.Lines()) {
    if (text.find(L"LoadLocalizedString: string table " + file + L" unreadable: ") == std::wstring::npos) continue;
    EXPECT_EQ(level, 400);
    ++lines;
  }
  EXPECT_EQ(lines, 1u);
}

}  // namespace oxtest::load_localized_string_test
