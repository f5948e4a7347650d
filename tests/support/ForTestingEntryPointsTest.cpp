// A `...ForTesting` entry point (one that sets or resets process-wide state
// for a test, such as ResetSecureNetworkForTesting) is called from tests only:
// in the product's sources such a name appears only where it is declared or
// defined, as a function returning void. Tests, fuzz targets and benchmarks
// may call them.

#include "tests/support/SourceTree.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace oxtest::for_testing_entry_points_test {

namespace {

// Top-level folders that are not the product.
const std::set<std::string> kNotProduct = {"tests", "fuzz", "bench", "scripts", "resources"};

bool IsSource(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  return extension == ".cpp" || extension == ".h" || extension == ".mm";
}

// The lines of product sources that mention a ...ForTesting name other than
// in its declaration or definition, as "file:line: text".
std::vector<std::string> CallsInTheProduct(const std::filesystem::path& root) {
  static const std::regex mention(R"(\w+ForTesting\s*\()");
  static const std::regex declaration(R"(^\s*(static\s+)?void\s+(\w+::)*\w+ForTesting\s*\()");
  std::vector<std::string> calls;
  for (const auto& top : std::filesystem::directory_iterator(root)) {
    const std::string name = top.path().filename().string();
    if (!top.is_directory() || name.empty() || name[0] == '.' || name.rfind("build", 0) == 0 ||
        kNotProduct.count(name) != 0) {
      continue;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top.path())) {
      if (!entry.is_regular_file() || !IsSource(entry.path())) continue;
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        if (line.find("ForTesting") == std::string::npos) continue;
        const std::string code = line.substr(0, line.find("//"));
        if (!std::regex_search(code, mention) || std::regex_search(code, declaration)) continue;
        calls.push_back(std::filesystem::relative(entry.path(), root).string() + ":" + std::to_string(number) + ": " +
                        line);
      }
    }
  }
  return calls;
}

TEST(ForTestingEntryPoints, NoProductSourceCallsOne) {
  const std::filesystem::path root = SourceDir();
  ASSERT_TRUE(std::filesystem::exists(root / "network" / "session" / "SecureNetworkStack.h")) << root;
  const std::vector<std::string> calls = CallsInTheProduct(root);
  std::string listed;
  for (const std::string& call : calls) listed += call + "\n";
  EXPECT_TRUE(calls.empty()) << listed;
}

// The check itself: a call is found, a declaration and a comment are not.
TEST(ForTestingEntryPoints, TheCheckFindsACallButNotADeclaration) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("ox-for-testing-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "network");
  std::filesystem::create_directories(root / "tests");
  std::ofstream(root / "network" / "A.h") << "void ResetAForTesting();\n  static void SetBForTesting(int b);\n";
  std::ofstream(root / "network" / "A.cpp") << "void A::SetBForTesting(int b) {}\n// ResetAForTesting() is for tests\n"
                                               "void Stop() { oxnetwork::ResetAForTesting(); }\n";
  std::ofstream(root / "tests" / "ATest.cpp") << "TEST(A, B) { ResetAForTesting(); }\n";
  const std::vector<std::string> calls = CallsInTheProduct(root);
  std::filesystem::remove_all(root);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "network/A.cpp:3: void Stop() { oxnetwork::ResetAForTesting(); }");
}

}  // namespace

}  // namespace oxtest::for_testing_entry_points_test
