#include "tests/support/RequiredTool.h"

#include "tests/support/SourceTree.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace oxtest::required_tool_test {

namespace {

class ScopedCi {
 public:
  explicit ScopedCi(const char* value) {
    if (const char* old = std::getenv("CI")) old_ = old;
    if (value) {
      setenv("CI", value, 1);
    } else {
      unsetenv("CI");
    }
  }
  ~ScopedCi() {
    if (old_.empty()) {
      unsetenv("CI");
    } else {
      setenv("CI", old_.c_str(), 1);
    }
  }

 private:
  std::string old_;
};

// Under CI a missing tool fails the test that needed it; elsewhere the test
// only skips its check.
TEST(RequiredToolTest, AMissingToolFailsUnderCiOnly) {
  {
    ScopedCi ci("true");
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(ToolPresent("a tool", "false")), "a tool is missing (CI=true");
    EXPECT_TRUE(ToolPresent("a shell", "true"));
  }
  for (const char* value : {static_cast<const char*>(nullptr), "false", ""}) {
    ScopedCi ci(value);
    EXPECT_FALSE(ToolPresent("a tool", "false"));
    EXPECT_FALSE(ToolOnPath("no-such-program-for-the-tests"));
  }
}

// What the cross-checks run is installed by the set-up script, so that a
// fresh machine runs them instead of skipping them.
TEST(RequiredToolTest, TheSetUpScriptInstallsTheToolsTheTestsRun) {
  std::ifstream in(SourceDir() / "scripts" / "setup.sh");
  ASSERT_TRUE(in) << "scripts/setup.sh not found below " << SourceDir();
  std::stringstream text;
  text << in.rdbuf();
  std::string packages = " ";
  for (char c : text.str()) packages += (c == '\n' || c == '\t' || c == '(' || c == ')') ? ' ' : c;
  for (const char* package : {"python3", "python3-cryptography", "openssl", "protobuf-compiler"}) {
    EXPECT_NE(packages.find(std::string(" ") + package + " "), std::string::npos) << package;
  }
}

}  // namespace

}  // namespace oxtest::required_tool_test
