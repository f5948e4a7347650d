/*
 * Checks how a resource folder is opened as a bundle: the choice of language, string tables,
 * Info.plist values, resource paths, images and the main bundle. The fixture writes a small bundle
 * with English and German folders into a scratch directory. Tests set the preferred languages and
 * open it through Open, then look things up. The preferred languages and the main bundle are
 * process-wide, so the fixture resets both at the end.
 */
#include "platform/Bundle.h"
#include "platform/Image.h"
#include "platform/Locale.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace oxtest::bundle_test {

using namespace oxplatform;
namespace fs = std::filesystem;

// Keeps a null reference apart from an empty string, as the lookups are tested with both.
PlatformStringRef S(const char* text) { return text ? PlatformString::StringWithUtf8(text) : nullptr; }
// Gives null a visible text, so a missing result fails a comparison instead of being dereferenced.
std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete when the function returns.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Wraps bare key and value elements into a whole property list; an empty body gives a valid list
// with no entries.
std::string Plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
}

// A PNG's signature and header chunk, which is all the size needs.
std::string PngHeader(uint32_t width, uint32_t height) {
  // The length is passed because the literal contains zero bytes, at the first of which a plain C
  // string would end. Eight signature bytes, four of chunk length and four of chunk type make 16.
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (uint32_t value : {width, height}) {
    // PNG stores numbers with the highest byte first, so a width of 30 becomes 00 00 00 1E.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
  // Five zero bytes fill the rest of the 13-byte header chunk: bit depth, colour type,
  // compression, filter and interlace.
  return bytes + std::string(5, '\0');
}

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep concurrent processes and different tests out
    // of each other's folder.
    root_ = fs::temp_directory_path() / ("ox-bundle-test-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    WriteFile(root_ / "en.lproj" / "Localizable.strings",
              Plist("<key>IDS_A</key><string>A</string><key>IDS_B</key><string>B</string>"));
    WriteFile(root_ / "en.lproj" / "Other.strings", Plist("<key>IDS_A</key><string>other A</string>"));
    // German lacks IDS_A on purpose: a lookup there must not fall through to the English table.
    WriteFile(root_ / "de.lproj" / "Localizable.strings", Plist("<key>IDS_B</key><string>B auf Deutsch</string>"));
    WriteFile(root_ / "de.lproj" / "only-de.txt", "x");
    WriteFile(root_ / "Info.plist", Plist("<key>UIApplicationExitsOnSuspend</key><false/>"
                                          "<key>CFBundleName</key><string>Oxbrindle</string>"
                                          "<key>Count</key><integer>7</integer>"
                                          "<key>Nested</key><dict/>"));
  }
  void TearDown() override {
    SetPreferredLanguagesForTesting({});
    Bundle::SetMainBundleForTesting(nullptr);
    fs::remove_all(root_);
  }
  std::shared_ptr<Bundle> Open(std::vector<std::string> preferred) {
    // The languages are set before the bundle is opened, so each bundle made here meets the list
    // given for it.
    SetPreferredLanguagesForTesting(std::move(preferred));
    return Bundle::bundleWithPath(root_);
  }

  fs::path root_;
};

TEST_F(BundleTest, ChoosesTheFirstPreferredLanguageWithAFolderByTagThenLanguageElseEnglish) {
  WriteFile(root_ / "zh-Hant.lproj" / "Localizable.strings", Plist(""));
  // "de-AT" has no folder of its own and falls back to "de". "zh-Hans" finds neither its tag nor
  // "zh", and must not take the other script's "zh-Hant". "en-GB" settles on "en" before "de" is
  // looked at, since each preference is tried fully in turn.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"de-AT"}, "de"},         {{"fr"}, "en"},        {{"fr", "de"}, "de"},
      {{"zh-Hant"}, "zh-Hant"}, {{"zh-Hans"}, "en"},   {{"en-GB", "de"}, "en"},
  };
  for (const auto& [preferred, chosen] : cases) {
    EXPECT_EQ(Open(preferred)->preferredLocalization(), chosen) << preferred.front();
  }
  // The names come back sorted and without the ".lproj" ending.
  EXPECT_EQ(Open({"de"})->localizations(), (std::vector<std::string>{"de", "en", "zh-Hant"}));
}

TEST_F(BundleTest, LooksUpInTheChosenTableAndAMissingKeyGivesTheValueElseTheKey) {
  const auto german = Open({"de-DE"});
  EXPECT_EQ(Text(german->localizedStringForKey(S("IDS_B"), S(""), nullptr)), "B auf Deutsch");
  // The key exists in English only, so the German bundle returns the value passed in; with an
  // empty value, the key itself.
  EXPECT_EQ(Text(german->localizedStringForKey(S("IDS_A"), S("fallback"), nullptr)), "fallback");
  EXPECT_EQ(Text(german->localizedStringForKey(S("IDS_A"), S(""), nullptr)), "IDS_A");
  EXPECT_EQ(Text(german->localizedStringForKey(S("IDS_A"), nullptr, S(""))), "IDS_A");
  EXPECT_EQ(Text(german->localizedStringForKey(nullptr, S("v"), nullptr)), "v");
  const auto english = Open({"fr"});
  EXPECT_EQ(Text(english->localizedStringForKey(S("IDS_A"), nullptr, nullptr)), "A");
  // The same key has another text in this table, which shows that the table name decides and the
  // tables are not merged.
  EXPECT_EQ(Text(english->localizedStringForKey(S("IDS_A"), nullptr, S("Other"))), "other A");
  EXPECT_EQ(Text(english->localizedStringForKey(S("IDS_A"), nullptr, S("Absent"))), "IDS_A");
  EXPECT_FALSE(english->stringTableError(S("Absent")));  // absent is no error

  // A folder "*.lproj" opened as a bundle reads its tables at its root.
  const auto lproj = Bundle::bundleWithPath(root_ / "en.lproj");
  ASSERT_TRUE(lproj);
  EXPECT_EQ(Text(lproj->localizedStringForKey(S("IDS_B"), nullptr, nullptr)), "B");
  EXPECT_FALSE(Bundle::bundleWithPath(root_ / "no-such-folder"));
}

TEST_F(BundleTest, ADamagedTableReportsItsErrorAndItsKeysGiveWhatMissingKeysGive) {
  // The text breaks off after a key with no value and with its elements unclosed, so the parser
  // cannot accept it.
  WriteFile(root_ / "de.lproj" / "Localizable.strings", "<?xml version=\"1.0\"?><plist><dict><key>IDS_B</key>");
  const auto bundle = Open({"de-AT"});
  EXPECT_EQ(Text(bundle->localizedStringForKey(S("IDS_B"), S("passed in"), nullptr)), "passed in");
  EXPECT_EQ(Text(bundle->localizedStringForKey(S("IDS_B"), S(""), nullptr)), "IDS_B");
  const auto error = bundle->stringTableError(nullptr);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("de.lproj/Localizable.strings"), std::string::npos) << *error;
  const auto failure = bundle->stringTableFailure(nullptr);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->file, bundle->bundlePath() / "de.lproj" / "Localizable.strings");
  EXPECT_FALSE(failure->reason.empty());
  // The error text is the failure's file and reason joined by a colon, so the two accessors must
  // stay in step.
  EXPECT_EQ(*error, failure->file.string() + ": " + failure->reason);
  EXPECT_FALSE(bundle->stringTableFailure(S("Absent")));  // an absent table is no failure
  // Two lookups and several error queries share one attempt, and asking for the absent table adds
  // none.
  EXPECT_EQ(bundle->stringTableReads(), 1u);  // tried once, not on every lookup
}

TEST_F(BundleTest, EachTableIsReadOnceWhateverTheThreads) {
  const auto bundle = Open({"de"});
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes only its own element and the vector never
  // reallocates under them.
  std::vector<std::string> results(8);
  for (size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value, since the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      for (int n = 0; n < 200; ++n) results[i] = Text(bundle->localizedStringForKey(S("IDS_B"), nullptr, nullptr));
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "B auf Deutsch");
  // Eight threads make 200 lookups each, 1600 in all, against a single read of the file.
  EXPECT_EQ(bundle->stringTableReads(), 1u);
}

TEST_F(BundleTest, InfoValuesResourcesAndNamedImages) {
  const auto bundle = Open({"de"});
  const Object exits = bundle->objectForInfoDictionaryKey("UIApplicationExitsOnSuspend");
  // Tells a stored false from an absent key, which comes back as nil.
  ASSERT_TRUE(exits.AsNumber());
  EXPECT_FALSE(exits.AsNumber()->boolValue());
  EXPECT_EQ(*bundle->objectForInfoDictionaryKey("CFBundleName").AsString(), "Oxbrindle");
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("Count").AsNumber()->intValue(), 7);
  EXPECT_TRUE(bundle->objectForInfoDictionaryKey("Absent").IsNil());
  EXPECT_FALSE(bundle->infoDictionaryError());

  EXPECT_EQ(bundle->pathForResource("Info", "plist"), root_ / "Info.plist");
  EXPECT_EQ(bundle->pathForResource("en", "lproj"), root_ / "en.lproj");
  // The caller names no language; the file is found inside the folder of the chosen one.
  EXPECT_EQ(bundle->pathForResource("only-de", "txt"), root_ / "de.lproj" / "only-de.txt");
  EXPECT_TRUE(bundle->pathForResource("nudge", "wav").empty());

  WriteFile(root_ / "id.png", PngHeader(30, 20));
  WriteFile(root_ / "badge@2x.png", PngHeader(40, 24));
  WriteFile(root_ / "broken.png", "not a png at all, not at all");
  // Image::imageNamed takes no bundle and searches the main one, so the test bundle has to be
  // installed first.
  Bundle::SetMainBundleForTesting(bundle);
  const ImageRef id = Image::imageNamed("id.png");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), (Size{30, 20}));
  const ImageRef stretched = id->stretchableImageWithLeftCapWidth(5, 5);
  // The caps leave a single stretchable pixel in each direction: 20 - 5 - 1 = 14 at the bottom and
  // 30 - 5 - 1 = 24 at the right.
  EXPECT_EQ(stretched->capInsets(), (EdgeInsets{5, 5, 14, 24}));
  EXPECT_EQ(stretched->name(), "id.png");
  const ImageRef badge = Image::imageNamed("badge@2x");
  ASSERT_TRUE(badge);
  // The "@2x" in the name sets the scale to 2, so 40 by 24 pixels are 20 by 12 points. The name
  // works without its extension.
  EXPECT_EQ(badge->size(), (Size{20, 12}));
  EXPECT_EQ(badge->scale(), 2);
  EXPECT_FALSE(Image::imageNamed("broken.png"));
  EXPECT_FALSE(Image::imageNamed("absent.png"));

  WriteFile(root_ / "Info.plist", "garbage");
  // A damaged Info.plist does not keep the bundle from opening: its values read as nil and the
  // error is kept for the caller.
  const auto damaged = Bundle::bundleWithPath(root_);
  EXPECT_TRUE(damaged->objectForInfoDictionaryKey("CFBundleName").IsNil());
  EXPECT_TRUE(damaged->infoDictionaryError());
}

TEST_F(BundleTest, TheMainBundleIsTheSourceTreesResourcesUntilATestInstallsOne) {
  const char* given = std::getenv("OX_BUNDLE");
  const auto main = Bundle::mainBundle();
  ASSERT_TRUE(main);
  // With OX_BUNDLE set the main bundle may lie elsewhere, so its location is checked only without
  // it.
  if (!given) {
    EXPECT_TRUE(fs::is_regular_file(main->bundlePath() / "Info.plist")) << main->bundlePath();
    EXPECT_EQ(main->bundlePath().filename(), "resources");
  }
  const auto installed = Bundle::bundleWithPath(root_);
  Bundle::SetMainBundleForTesting(installed);
  EXPECT_EQ(Bundle::mainBundle(), installed);
  Bundle::SetMainBundleForTesting(nullptr);
  // Compares pointers: removing the installed bundle brings back the very same main bundle, not a
  // newly opened one.
  EXPECT_EQ(Bundle::mainBundle(), main);
}

}  // namespace oxtest::bundle_test
