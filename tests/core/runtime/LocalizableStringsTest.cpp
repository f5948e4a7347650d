// The product's English string table: every text id that the product's
// sources name has an English text, so that no user ever sees an id.
#include "platform/Bundle.h"
#include "support/SourceTree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace oxtest::localizable_strings_test {

namespace fs = std::filesystem;

// Folders of the source tree that are not the product.
bool IsOutsideTheProduct(const fs::path& folder) {
  static const std::set<std::string> kNotProduct = {"tests", "fuzz", "bench", "scripts", "resources"};
  const std::string name = folder.filename().string();
  std::error_code error;
  return kNotProduct.count(name) != 0 || name.empty() || name[0] == '.' ||
         fs::exists(folder / "CMakeCache.txt", error);  // a build tree inside the sources
}

// Every "IDS_..." literal of the product's sources, with the first place it
// stands ("file:line").
std::map<std::string, std::string> TextIdsOfTheProduct(const fs::path& root) {
  static const std::regex kLiteral(R"re("(IDS_[A-Za-z0-9_]+)")re");
  std::map<std::string, std::string> ids;
  std::error_code error;
  for (fs::directory_iterator top(root, error), end; !error && top != end; top.increment(error)) {
    if (!top->is_directory() || IsOutsideTheProduct(top->path())) continue;
    for (fs::recursive_directory_iterator it(top->path(), error), last; !error && it != last; it.increment(error)) {
      if (it->is_directory() && IsOutsideTheProduct(it->path())) {
        it.disable_recursion_pending();
        continue;
      }
      const std::string extension = it->path().extension().string();
      if (!it->is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
      std::ifstream in(it->path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        if (line.find("\"IDS_") == std::string::npos) continue;
        for (std::sregex_iterator match(line.begin(), line.end(), kLiteral), done; match != done; ++match) {
          ids.emplace((*match)[1].str(),
                      fs::relative(it->path(), root).string() + ":" + std::to_string(number));
        }
      }
    }
  }
  return ids;
}

TEST(LocalizableStringsTest, EveryTextIdOfTheProductHasAnEnglishText) {
  const fs::path root = oxtest::SourceDir();
  const auto english = oxplatform::Bundle::bundleWithPath(root / "resources" / "en.lproj");
  ASSERT_TRUE(english) << "no folder " << (root / "resources" / "en.lproj");
  ASSERT_FALSE(english->stringTableError(nullptr)) << *english->stringTableError(nullptr);

  const auto ids = TextIdsOfTheProduct(root);
  ASSERT_FALSE(ids.empty()) << "no text id found below " << root;
  std::string missing;
  for (const auto& [id, place] : ids) {
    // The phone table's country names: ids of a list that nothing of this
    // product shows (gui/backend/GlobalPhoneTable), kept as ids.
    if (id.rfind("IDS_COUNTRY_NAME_", 0) == 0) continue;
    const auto key = oxplatform::PlatformString::StringWithUtf8(id);
    const auto text = english->localizedStringForKey(key, nullptr, nullptr);
    if (*text == *key) missing += "\n  " + id + "  (" + place + ")";
  }
  EXPECT_TRUE(missing.empty()) << "text ids without an English text in resources/en.lproj/Localizable.strings:"
                               << missing;
}

TEST(LocalizableStringsTest, TheTableBeginsWithItsLanguage) {
  const fs::path folder = oxtest::SourceDir() / "resources" / "en.lproj";
  std::ifstream in(folder / "Localizable.strings");
  const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t key = xml.find("<key>");
  ASSERT_NE(key, std::string::npos);
  EXPECT_EQ(xml.substr(key + 5, xml.find("</key>", key) - key - 5), "IDS_LNG");
  const auto english = oxplatform::Bundle::bundleWithPath(folder);
  ASSERT_TRUE(english);
  EXPECT_EQ(english->localizedStringForKey(oxplatform::PlatformString::StringWithUtf8("IDS_LNG"), nullptr, nullptr)
                ->ToUtf8(),
            "en");
}

}  // namespace oxtest::localizable_strings_test
