// The main of every test program: GoogleMock's set-up, an application home
// of its own for each test, the log level the program started with and quiet
// flood guards at the start of each test, and the peers' failures as test
// failures. CTest runs a program's tests a share at a time in one process and
// several processes at once, so the home is per test, made empty before the
// test begins; OX_TEST_HOME_ROOT names the folder that holds them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "core/runtime/CLogging.h"
#include "core/runtime/Logging.h"
#include "tests/peers/wire/PeerFailures.h"

namespace {

class PerTestHome : public testing::EmptyTestEventListener {
 public:
  explicit PerTestHome(std::filesystem::path root) : root_(std::move(root)) {}

  void OnTestStart(const testing::TestInfo& info) override {
    // Tests of one process share the logger: a level an earlier test chose
    // would hide the lines a later one looks for.
    oxhelper::SetLogLevel(initialLogLevel_);
    // Nor may the lines an earlier test wrote through the flood guard hold
    // back the first lines of this one.
    oxhelper::CLogging::Instance().ResetFloodGuardsForTesting();
    std::string name = std::string(info.test_suite_name()) + "." + info.name();
    for (char& c : name) {
      if (c == '/' || c == '\\') c = '_';
    }
    const std::filesystem::path home = root_ / name;
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::filesystem::create_directories(home, ignored);
    setenv("OX_HOME", home.c_str(), 1);
  }

 private:
  std::filesystem::path root_;
  const int initialLogLevel_ = oxhelper::GetLogLevel();
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  std::filesystem::path root;
  bool ownRoot = false;
  if (const char* given = std::getenv("OX_TEST_HOME_ROOT"); given && *given) {
    root = given;
  } else {
    // Run by hand: still never the user's real home, and gone again after a green run (a failed
    // run keeps it for a look).
    root = std::filesystem::temp_directory_path() / ("oxtest-home-" + std::to_string(getpid()));
    ownRoot = true;
  }
  testing::UnitTest::GetInstance()->listeners().Append(new PerTestHome(root));
  oxtest::peers::SetPeerFailureHandlers([](const std::string& message) { ADD_FAILURE() << message; },
                                        [] { return testing::Test::HasFailure(); });
  const int result = RUN_ALL_TESTS();
  if (ownRoot && result == 0) {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  return result;
}
