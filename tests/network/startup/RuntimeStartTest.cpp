// The runtime the master login reports ("Runtime"): the seconds of the
// monotonic tick since the network side last went online.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "network/master/CMasterConnector.h"
#include "network/startup/NetworkStartup.h"
#include "platform/Clock.h"
#include "tests/network/startup/StartWorld.h"

namespace oxtest::runtime_start_test {
namespace {

using startworld::InChild;
using startworld::StartWorld;

std::wstring RuntimeStartLoginRuntime() {
  return Oxbrindle_ClientFunctions::CMasterConnector::LoginUser().GetValue(L"Runtime").value_or(L"none");
}

// A login 90 s after going online reports 90; one in the second the network
// side went online again reports 0.
TEST(RuntimeStart, TheMasterLoginCountsFromTheLastChangeToOnline) {
  InChild([] {
    auto clock = std::make_shared<oxplatform::ManualClock>(std::uint64_t{5000} * 1'000'000'000ULL);
    oxplatform::SetClock(clock);
    StartWorld world(L"127.37.61.1");
    world.Set(startworld::CK::Always_Online, true);
    ASSERT_TRUE(world.Start());
    ASSERT_EQ(oxnetwork::GetOnlineState(), oxnetwork::OnlineState_Online);
    EXPECT_EQ(RuntimeStartLoginRuntime(), L"0");
    clock->AdvanceMilliseconds(90'000);
    EXPECT_EQ(RuntimeStartLoginRuntime(), L"90");

    oxnetwork::Offline(2);
    oxnetwork::WaitForNetworkTransitions();
    clock->AdvanceMilliseconds(30'500);
    // Going offline does not reset it.
    EXPECT_EQ(RuntimeStartLoginRuntime(), L"120");
    oxnetwork::Online();
    oxnetwork::WaitForNetworkTransitions();
    EXPECT_EQ(RuntimeStartLoginRuntime(), L"0");
    clock->AdvanceMilliseconds(400);
    EXPECT_EQ(RuntimeStartLoginRuntime(), L"0");
    world.Stop();
    oxplatform::SetClock(nullptr);
  });
}

}  // namespace
}  // namespace oxtest::runtime_start_test
