/*
 * Checks that a reply callback hands its function one outcome and no more: an answer, a timeout or
 * a cancel. Results records each outcome with the type of the command that came with it, so the
 * tests compare whole lists and would notice a second call. Later tests put callbacks into a
 * CTimedCallback driven by a manual clock, abort them by process mask or let them expire, and then
 * stop the registry. The last test sets, reads and clears the process-wide registry.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/CTimedCallback.h"
#include "ipc/CBCommandCallback.h"
#include "platform/Clock.h"
#include "tests/support/Eventually.h"

namespace oxtest::cb_command_callback_test {

using oxclientbase::CBCommandCallback;
using oxclientbase::CTimedCallback;

namespace {

// The function captures this, so a Results must outlive the calls of the callbacks made from it.
struct Results {
  std::vector<int> values;
  std::vector<std::uint8_t> types;
  CBCommandCallback::Function Callback() {
    return [this](const oxhelper::BCommand& answer, CBCommandCallback::ECallbackResult result) {
      values.push_back(result);
      types.push_back(answer.GetCommandType());
    };
  }
};

class CBCommandCallbackTest : public ::testing::Test {
 protected:
  std::shared_ptr<oxplatform::ManualClock> clock = std::make_shared<oxplatform::ManualClock>();
  CTimedCallback registry{oxhelper::MakeUtcClock(clock)};
};

TEST_F(CBCommandCallbackTest, TheFunctionIsCalledOnceWhateverComesFirst) {
  Results results;
  CBCommandCallback callback(results.Callback(), 1);
  callback.Call(oxhelper::BCommand(7));
  callback.OnTimedOut();
  callback.OnCancelled();
  callback.Call(oxhelper::BCommand(8));
  EXPECT_EQ(results.values, std::vector<int>{0});
  EXPECT_EQ(results.types, std::vector<std::uint8_t>{7});

  Results aborted;
  CBCommandCallback first(aborted.Callback(), 1);
  first.OnCancelled();
  first.OnTimedOut();
  EXPECT_EQ(aborted.values, std::vector<int>{2});
  EXPECT_EQ(aborted.types, std::vector<std::uint8_t>{0}) << "an empty command";

  CBCommandCallback empty({}, 1);
  empty.Call(oxhelper::BCommand(7));  // an empty function is never called
}

TEST_F(CBCommandCallbackTest, AbortingByProcessTypeTakesOnlyTheCallbacksThatWaitForIt) {
  Results results;
  for (std::uint32_t id : {1u, 2u, 3u}) {
    // Masks 4, 6 and 1: 4 & 4 and 6 & 4 are non-zero and 1 & 4 is zero, so ids 1 and 2 are aborted
    // and id 3 stays.
    const std::uint32_t mask = id == 1 ? 4u : id == 2 ? 6u : 1u;
    CBCommandCallback::Register(registry, id, std::make_shared<CBCommandCallback>(results.Callback(), mask), 0);
  }
  // An entry of another kind is left alone.
  registry.Add(1, 4, std::make_shared<CBCommandCallback>(results.Callback(), 4), 0);
  EXPECT_EQ(oxclientbase::AbortReplyCallbacksForProcessTypes(registry, 4), 2u);
  EXPECT_EQ(results.values, (std::vector<int>{2, 2}));
  // Left over from the four entries are id 3 and the entry of kind 1.
  EXPECT_EQ(registry.Size(), 2u);
  EXPECT_TRUE(registry.Remove(2, 3));
  EXPECT_EQ(oxclientbase::AbortReplyCallbacks(registry), 0u);
  registry.Stop();
}

TEST_F(CBCommandCallbackTest, ARegisteredCallbackTimesOutOnceItsSecondsHavePassed) {
  Results results;
  auto callback = std::make_shared<CBCommandCallback>(results.Callback(), 1);
  CBCommandCallback::Register(registry, 0xFFFFFFF0u, callback, 3);
  EXPECT_EQ(callback->GetCommandId(), static_cast<std::int32_t>(0xFFFFFFF0u));
  // One microsecond past the three seconds given to Register.
  clock->AdvanceMicroseconds(3'000'001);
  ASSERT_TRUE(Eventually([&] { return registry.Size() == 0; }));
  registry.Stop();
  EXPECT_EQ(results.values, std::vector<int>{1});
}

TEST_F(CBCommandCallbackTest, TheProcessWideRegistryIsEmptyUntilInstalled) {
  EXPECT_FALSE(oxclientbase::GetProcessTimedCallback());
  auto installed = std::make_shared<CTimedCallback>();
  oxclientbase::SetProcessTimedCallback(installed);
  EXPECT_EQ(oxclientbase::GetProcessTimedCallback(), installed);
  // Clears the global again, so that no later test starts with this registry.
  oxclientbase::SetProcessTimedCallback(nullptr);
  EXPECT_FALSE(oxclientbase::GetProcessTimedCallback());
}

}  // namespace
}  // namespace oxtest::cb_command_callback_test
