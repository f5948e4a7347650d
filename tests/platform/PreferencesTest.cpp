#include "platform/Preferences.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace oxtest::preferences_test {

namespace fs = std::filesystem;
using oxplatform::ParsePreferencesPlist;
using oxplatform::PlistPtr;
using oxplatform::PreferencesDomain;

namespace {

const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";

std::string Nested(int levels, bool closed) {
  std::string text = kHead + "<dict><key>k</key>";
  for (int i = 0; i < levels; ++i) text += "<array>";
  if (closed) {
    for (int i = 0; i < levels; ++i) text += "</array>";
    text += "</dict></plist>";
  }
  return text;
}

std::string Binary() {
  PlistPtr dict(plist_new_dict());
  plist_dict_set_item(dict.get(), "k", plist_new_uint(1));
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(dict.get(), &bytes, &length);
  std::string text(bytes, length);
  plist_to_bin_free(bytes);
  return text;
}

PlistPtr Parse(const std::string& text) { return ParsePreferencesPlist(text.data(), text.size()); }

TEST(PreferencesPlistTest, AcceptsDictionariesAndRefusesEverythingElse) {
  EXPECT_TRUE(Parse(kHead + "<dict><key>a</key><integer>-3</integer></dict></plist>"));
  // Nesting up to the limit is read; the root dictionary counts as one level.
  EXPECT_TRUE(Parse(Nested(PreferencesDomain::kMaxDepth - 1, true)));

  const struct {
    const char* what;
    std::string text;
  } refused[] = {
      {"empty", ""},
      {"garbage", "\x01\x02not a property list"},
      {"root is no dictionary", kHead + "<array><integer>1</integer></array></plist>"},
      {"binary list", Binary()},
      {"too deep", Nested(PreferencesDomain::kMaxDepth, true)},
      {"very deep, closed", Nested(150000, true)},
      {"very deep, never closed", Nested(150000, false)},
      {"too large", kHead + "<dict><key>a</key><string>" + std::string(PreferencesDomain::kMaxFileSize, 'x') +
                        "</string></dict></plist>"},
      {"truncated", (kHead + "<dict><key>a</key><string>abc").substr(0, 60)},
  };
  for (const auto& entry : refused) EXPECT_FALSE(Parse(entry.text)) << entry.what;
}

class PreferencesDomainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("ox-prefs-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    m_file = m_dir / "domain.plist";
  }
  void TearDown() override { fs::remove_all(m_dir); }
  void Write(const std::string& text) { std::ofstream(m_file, std::ios::binary) << text; }
  std::string Read() const {
    std::ifstream in(m_file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path m_dir;
  fs::path m_file;
};

TEST_F(PreferencesDomainTest, OneObjectPerFileAndChangesMergeWithTheFile) {
  auto domain = PreferencesDomain::ForFile(m_file);
  EXPECT_EQ(domain, PreferencesDomain::ForFile(m_dir / "." / "domain.plist"));
  domain->SetValue("mine", PlistPtr(plist_new_string("m")));
  EXPECT_TRUE(domain->HasKey("mine"));
  // Another writer changed the file meanwhile: its key survives our synchronise.
  Write(kHead + "<dict><key>theirs</key><true/></dict></plist>");
  EXPECT_TRUE(domain->Synchronize());
  EXPECT_EQ(domain->CopyKeyList(), (std::vector<std::string>{"mine", "theirs"}));
  EXPECT_NE(Read().find("<key>theirs</key>"), std::string::npos);

  domain->RemoveValue("theirs");
  EXPECT_TRUE(domain->Synchronize());
  EXPECT_EQ(Read().find("theirs"), std::string::npos);
  for (const auto& entry : fs::directory_iterator(m_dir)) EXPECT_EQ(entry.path(), m_file);
}

TEST_F(PreferencesDomainTest, BrokenFileReadsAsEmptyAndIsReplacedWhole) {
  Write(Nested(100000, false));
  auto domain = PreferencesDomain::ForFile(m_file);
  EXPECT_TRUE(domain->Synchronize());
  EXPECT_TRUE(domain->CopyKeyList().empty());
  domain->SetValue("k", PlistPtr(plist_new_uint(7)));
  EXPECT_TRUE(domain->Synchronize());
  PlistPtr reread = Parse(Read());
  ASSERT_TRUE(reread);
  uint64_t value = 0;
  plist_get_uint_val(plist_dict_get_item(reread.get(), "k"), &value);
  EXPECT_EQ(value, 7u);
}

}  // namespace

}  // namespace oxtest::preferences_test
