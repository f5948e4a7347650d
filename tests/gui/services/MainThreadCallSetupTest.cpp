#include "gui/services/MainThreadCallSetup.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/runtime/Logging.h"
#include "core/runtime/MainThreadCall.h"
#include "core/settings/SettingsChangeNotifier.h"
#include "platform/MainQueue.h"
#include "tests/support/LogCapture.h"

namespace oxtest::main_thread_call_setup_test {

namespace {

class MainThreadCallSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(50);
    oxplatform::AdoptMainThread();
  }
  void TearDown() override {
    oxgui::ResetMainThreadCall();
    oxplatform::RunMainQueueUntilIdle();
  }
  LogCapture log;
};

// The settings' hand-over to the main thread goes through the installed
// main-thread call; after the reset neither is there.
TEST_F(MainThreadCallSetupTest, TheSettingsHandOverGoesThroughTheMainThreadCallUntilTheReset) {
  oxgui::InstallMainThreadCall();
  ASSERT_NE(oxshared::MainThreadCall::GetInstance(), nullptr);
  EXPECT_TRUE(oxshared::MainThreadCall::IsMainThreadCurrent());
  std::vector<int> ran;
  std::thread worker([&] { oxshared::InvokeOnMainThread([&] { ran.push_back(1); }); });
  worker.join();
  EXPECT_TRUE(ran.empty());
  oxplatform::RunMainQueueUntilIdle();
  EXPECT_EQ(ran, std::vector<int>{1});

  // The settings hand over through MainThreadCall::Post: without an instance they are dropped.
  oxshared::MainThreadCall::Reset();
  oxshared::InvokeOnMainThread([&] { ran.push_back(2); });
  EXPECT_TRUE(log.Contains(L"MainThreadCall::Post: The instance is already gone.", 200));

  // The reset empties both: the settings' default hand-over, the platform's main queue, is back.
  oxgui::InstallMainThreadCall();
  oxgui::ResetMainThreadCall();
  EXPECT_EQ(oxshared::MainThreadCall::GetInstance(), nullptr);
  log.Clear();
  oxshared::InvokeOnMainThread([&] { ran.push_back(3); });
  oxplatform::RunMainQueueUntilIdle();
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  EXPECT_FALSE(log.Contains(L"The instance is already gone."));
}

}  // namespace

}  // namespace oxtest::main_thread_call_setup_test
