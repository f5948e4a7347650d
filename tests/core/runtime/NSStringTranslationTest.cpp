/*
 * Checks how text ids become translated texts, using a temporary bundle that holds an English and
 * a German table. The bundle and the language live in shared state where the first value set wins,
 * so the fixture resets them around each test and a test that needs another setup resets them
 * itself. Other tests cover numbered placeholders, the language code derived from preferred
 * languages or the environment, and the log line for a broken table.
 */
#include "core/runtime/NSStringTranslation.h"

#include "core/runtime/Logging.h"
#include "platform/Locale.h"
#include "support/LogCapture.h"
#include "support/TemporaryBundle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace oxtest::ns_string_translation_test {

using namespace oxhelper;
using oxplatform::PlatformString;
using oxplatform::PlatformStringRef;

PlatformStringRef S(const char* text) { return PlatformString::StringWithUtf8(text); }
// Null becomes "(nil)", so an unexpected null shows up as a failed comparison instead of being
// dereferenced.
std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

class NSStringTranslationTest : public ::testing::Test {
 protected:
  // The tables differ so that a result tells which one it came from: IDS_A is in English alone,
  // IDS_B has its own German text, and the German IDS_S merely repeats its id.
  void SetUp() override {
    SetLogLevel(0);
    ResetTranslationForTesting();
    oxplatform::SetPreferredLanguagesForTesting({"de-DE"});
    files_.WriteTable("en.lproj", {{"IDS_A", "A"},
                                   {"IDS_B", "B"},
                                   {"IDS_S", "S"},
                                   {"IDS_FMT", "%2% / %1%"},
                                   {"IDS_THREE", "%1%-%2%-%3%"}});
    files_.WriteTable("de.lproj", {{"IDS_B", "Bde"}, {"IDS_S", "IDS_S"}});
  }
  void TearDown() override {
    ResetTranslationForTesting();
    oxplatform::SetPreferredLanguagesForTesting({});
  }

  TemporaryBundle files_;
};

// Without a bundle the lookups give null, not the id; the fallback to the id starts once a bundle
// is set.
TEST_F(NSStringTranslationTest, NothingBeforeTheBundleIsSet) {
  EXPECT_EQ(TLN("IDS_A"), nullptr);
  EXPECT_EQ(TLC("IDS_A"), nullptr);
  EXPECT_EQ(StringWithFormatId(S("IDS_FMT"), {S("a"), S("b")}), nullptr);
  EXPECT_EQ(BundleForLanguage("en"), nullptr);
}

TEST_F(NSStringTranslationTest, TheBundlesLanguageThenEnglishThenTheId) {
  SetBundleForTranslation(files_.MakeBundle());
  TemporaryBundle other;
  SetBundleForTranslation(other.MakeBundle());  // the first one stays
  EXPECT_EQ(Text(TLC("IDS_B")), "Bde");
  EXPECT_EQ(Text(TLC("IDS_A")), "A");
  // A table value equal to its id counts as no translation, so the German "IDS_S" is passed over
  // for the English "S".
  EXPECT_EQ(Text(TLC("IDS_S")), "S");
  EXPECT_EQ(Text(TLN(S("IDS_FT_ALLOW"))), "IDS_FT_ALLOW");
  ASSERT_TRUE(BundleForLanguage("de"));
  EXPECT_EQ(BundleForLanguage("de")->bundlePath(), files_.path() / "de.lproj");
  EXPECT_EQ(BundleForLanguage("de"), BundleForLanguage("de"));  // resolved once
  EXPECT_EQ(BundleForLanguage("fr"), nullptr);
}

TEST_F(NSStringTranslationTest, ASetLanguageChoosesItsFolderElseEnglish) {
  SetBundleForTranslation(files_.MakeBundle());
  SetLanguageForTranslation("en");
  SetLanguageForTranslation("de");  // the first one stays
  // "Bde" here would mean that the second call had replaced "en", or that the preferred language
  // de-DE had overruled the language set.
  EXPECT_EQ(Text(TLC("IDS_B")), "B");

  ResetTranslationForTesting();
  SetBundleForTranslation(files_.MakeBundle());
  // There is no fr.lproj, so the choice falls to English and not to the preferred German, although
  // a German text for IDS_B exists.
  SetLanguageForTranslation("fr");
  EXPECT_EQ(Text(TLC("IDS_B")), "B");
  EXPECT_EQ(Text(TLC("IDS_NONE")), "IDS_NONE");
}

TEST_F(NSStringTranslationTest, PlaceholdersAreNumberedUntilTheFirstMissingOne) {
  struct Case {
    const char* text;
    const char* converted;
  };
  // Numbers are tried from 1 upwards and the first absent one ends the conversion. "%1% and %3%"
  // lacks %2%, so %3% stays, and "%2% only" lacks %1%, so nothing changes. Repeats of a number are
  // all converted, and the last row makes sure that %10% and %11% are read as two-digit numbers.
  const Case cases[] = {
      {"%1% and %3%", "%1$@ and %3%"},
      {"%2% / %1%", "%2$@ / %1$@"},
      {"%1% %1%%2%", "%1$@ %1$@%2$@"},
      {"%2% only", "%2% only"},
      {"no placeholder, 100%", "no placeholder, 100%"},
      {"%1%%2%%3%%4%%5%%6%%7%%8%%9%%10%%11%", "%1$@%2$@%3$@%4$@%5$@%6$@%7$@%8$@%9$@%10$@%11$@"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(StringByReplacingWFormatPlaceholders(S(c.text))), c.converted);
  EXPECT_EQ(StringByReplacingWFormatPlaceholders(nullptr), nullptr);
}

TEST_F(NSStringTranslationTest, FormatTextsReadNoArgumentTheListLacks) {
  SetBundleForTranslation(files_.MakeBundle());
  // The number picks the argument, not the position in the text: "%2% / %1%" with a and b gives "b
  // / a".
  EXPECT_EQ(Text(StringWithFormatId(S("IDS_FMT"), {S("a"), S("b")})), "b / a");
  // Three placeholders, two arguments: the third stays as it stands.
  EXPECT_EQ(Text(InitWithFormatId(S("IDS_THREE"), {S("a"), S("b")})), "a-b-%3%");
  EXPECT_EQ(Text(InitWithFormatId(S("IDS_THREE"), {})), "%1%-%2%-%3%");
  // A null argument keeps its place and is written as "(null)", so "c" still belongs to %3%; the
  // fourth argument has no placeholder and is dropped.
  EXPECT_EQ(Text(InitWithFormatId(S("IDS_THREE"), {S("a"), nullptr, S("c"), S("d")})), "a-(null)-c");
  EXPECT_EQ(Text(StringWithFormatId(S("IDS_NONE"), {S("a")})), "IDS_NONE");
}

TEST_F(NSStringTranslationTest, TheLanguageCodeForTheCore) {
  struct Case {
    const char* preferred;
    const char* code;
  };
  // For Chinese the script decides between zhTW and zhCN, with or without a region after it. The
  // other languages lose their region, as in pt-BR to pt.
  const Case cases[] = {{"zh-Hant_TW", "zhTW"}, {"zh-Hant", "zhTW"}, {"zh-Hans", "zhCN"}, {"zh-Hans-CN", "zhCN"},
                        {"pt-BR", "pt"},        {"de-AT", "de"},     {"en", "en"}};
  for (const Case& c : cases) {
    oxplatform::SetPreferredLanguagesForTesting({c.preferred, "fr"});
    EXPECT_EQ(Text(LanguageString()), c.code) << c.preferred;
  }
}

// Sets or unsets environment variables while it lives.
class ScopedEnvironment {
 public:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // The old value is copied into a string, because the pointer from getenv may no longer be
    // valid after setenv or unsetenv. An empty optional records that the variable did not exist,
    // which differs from an empty value.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    // Undone in reverse, so that for a name set twice the oldest saved value is written last and
    // remains.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(NSStringTranslationTest, TheLanguageCodeFollowsTheEnvironment) {
  // With no preferred language and an empty locale identifier, the environment has to supply the
  // code. The other three variables are unset so that a value from the machine running the test
  // cannot take the place of LANG.
  oxplatform::SetPreferredLanguagesForTesting({});
  oxplatform::SetCurrentLocaleIdentifier("");
  ScopedEnvironment environment;
  environment.Set("LANGUAGE", nullptr);
  environment.Set("LC_ALL", nullptr);
  environment.Set("LC_TIME", nullptr);
  environment.Set("LANG", "zh_TW.UTF-8");
  EXPECT_EQ(Text(LanguageString()), "zhTW");
}

TEST_F(NSStringTranslationTest, AnUnreadableTableIsLoggedOnce) {
  // Replaces the valid German table from SetUp, so IDS_B has to come from English. Two lookups
  // follow, and the count of one shows that the second does not report the table again.
  files_.WriteFile("de.lproj/Localizable.strings", "not a property list");
  SetBundleForTranslation(files_.MakeBundle());
  LogCapture log;
  EXPECT_EQ(Text(TLC("IDS_B")), "B");
  EXPECT_EQ(Text(TLC("IDS_A")), "A");
  size_t lines = 0;
  for (const auto& [level, text] : log.Lines()) {
    if (text.find(L"LoadLocalizedString: string table ") != std::wstring::npos && level == 400) ++lines;
  }
  EXPECT_EQ(lines, 1u);
}

}  // namespace oxtest::ns_string_translation_test
