/*
 * Checks how route table text becomes reachability flags and how a NetworkReachability object
 * delivers them. The fixture hands the object two lambdas: one supplies the current value of
 * route, the other appends what is reported to reports. A test changes route or injects flags,
 * drains the loop so that queued work runs on the test's thread, and then compares reports.
 * Injected flags are static state that outlives a single object, so they are withdrawn when a
 * fixture goes.
 */
#include "platform/NetworkReachability.h"

#include "platform/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::network_reachability_test {

namespace {

using oxplatform::kReachabilityFlagConnectionRequired;
using oxplatform::kReachabilityFlagReachable;
using oxplatform::NetworkReachability;
using oxplatform::ReachabilityFlagsFromRouteTable;
using oxplatform::RunLoop;

const std::string kRouteHeader = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// Two results are kept apart: 0 means the table was read but has no usable default route, nullopt
// means the text could not be read as a table. Flags 0003 and 0002 differ only in the lowest bit,
// so that bit decides between up and down. A destination of 0 is a default route only if the mask
// is 0 too. The row after the blank lines ends at the mask, so the columns behind it may be
// missing.
TEST(ReachabilityFlagsFromRouteTable, DefaultRouteThatIsUpIsReachable) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::uint32_t> flags;
  } cases[] = {
      {"default route up", kRouteHeader + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       kReachabilityFlagReachable},
      {"default route down", kRouteHeader + "eth0\t00000000\t0101A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n", 0u},
      {"only a local network", kRouteHeader + "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n", 0u},
      {"destination 0 with a mask is no default",
       kRouteHeader + "eth0\t00000000\t00000000\t0001\t0\t0\t100\t000000FF\t0\t0\t0\n", 0u},
      {"no routes", kRouteHeader, 0u},
      {"blank lines are skipped", kRouteHeader + "\n\neth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\n",
       kReachabilityFlagReachable},
      {"empty text", "", std::nullopt},
      {"no header", "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\n", std::nullopt},
      {"short line", kRouteHeader + "eth0\t00000000\t0101A8C0\n", std::nullopt},
      {"not hexadecimal", kRouteHeader + "eth0\t0000000G\t0101A8C0\t0003\t0\t0\t100\t00000000\n", std::nullopt},
      {"field too long", kRouteHeader + "eth0\t000000000\t0101A8C0\t0003\t0\t0\t100\t00000000\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ReachabilityFlagsFromRouteTable(c.text), c.flags) << c.name;
}

class NetworkReachabilityTest : public ::testing::Test {
 protected:
  ~NetworkReachabilityTest() override { NetworkReachability::InjectFlags(std::nullopt); }

  // Both lambdas capture the fixture, and route is read when the object asks for it, so a test can
  // still change it after this call.
  std::shared_ptr<NetworkReachability> Make() {
    auto reachability = NetworkReachability::CreateForDefaultRoute([this]() { return route; });
    reachability->SetCallback([this](std::uint32_t flags) { reports.push_back(flags); });
    return reachability;
  }
  // Runs what is queued on the loop (the poll timer is far off).
  void Drain() { loop->RunInDefaultMode(0.0); }

  std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
  std::optional<std::uint32_t> route = kReachabilityFlagReachable;
  std::vector<std::uint32_t> reports;
};

// The first reading is reported, later ones only when they differ; injected
// flags replace the route until they are withdrawn.
TEST_F(NetworkReachabilityTest, ReportsTheFirstReadingThenOnlyChanges) {
  const auto reachability = Make();
  ASSERT_TRUE(reachability->ScheduleWithRunLoop(loop));
  EXPECT_FALSE(reachability->ScheduleWithRunLoop(loop));
  Drain();
  // The same flags as the route's, so this drain adds no report: four drains leave three entries.
  NetworkReachability::InjectFlags(kReachabilityFlagReachable);
  Drain();
  NetworkReachability::InjectFlags(kReachabilityFlagReachable | kReachabilityFlagConnectionRequired);
  Drain();
  NetworkReachability::InjectFlags(std::nullopt);
  Drain();
  EXPECT_EQ(reports, (std::vector<std::uint32_t>{kReachabilityFlagReachable,
                                                 kReachabilityFlagReachable | kReachabilityFlagConnectionRequired,
                                                 kReachabilityFlagReachable}));
}

// The flags read now, without a run loop: the route's, injected ones while
// they are set, none for an unreadable route table.
TEST_F(NetworkReachabilityTest, GetFlagsReadsNowScheduledOrNot) {
  const auto reachability = Make();
  EXPECT_EQ(reachability->GetFlags(), kReachabilityFlagReachable);
  // An injected 0 is a reading like any other and replaces the route; nullopt is what withdraws
  // the injection.
  NetworkReachability::InjectFlags(0u);
  EXPECT_EQ(reachability->GetFlags(), 0u);
  NetworkReachability::InjectFlags(std::nullopt);
  route = std::nullopt;
  EXPECT_EQ(reachability->GetFlags(), std::nullopt);
  EXPECT_TRUE(reports.empty());
}

// A failed reading is not turned into 0, which would tell the callback that the network is gone.
TEST_F(NetworkReachabilityTest, AnUnreadableRouteTableReportsNothing) {
  route = std::nullopt;
  const auto reachability = Make();
  reachability->ScheduleWithRunLoop(loop);
  Drain();
  EXPECT_TRUE(reports.empty());
}

// After Unschedule nothing is reported, not even what was already queued.
TEST_F(NetworkReachabilityTest, UnscheduledObjectReportsNothing) {
  const auto reachability = Make();
  reachability->ScheduleWithRunLoop(loop);
  // Nothing has been drained since scheduling, so work queued up to here is still pending when the
  // object is unscheduled.
  NetworkReachability::InjectFlags(0u);
  reachability->Unschedule();
  Drain();
  EXPECT_TRUE(reports.empty());
}

// The callback may release the last owner of the object on the loop's thread.
TEST_F(NetworkReachabilityTest, ReleasedFromItsOwnCallback) {
  std::shared_ptr<NetworkReachability> held = NetworkReachability::CreateForDefaultRoute([] {
    return std::optional<std::uint32_t>(0u);
  });
  std::atomic<int> calls{0};
  held->SetCallback([&](std::uint32_t) {
    ++calls;
    // Drops the test's only strong reference while the callback runs. It comes last, so the lambda
    // uses none of its captures afterwards.
    held.reset();
  });
  std::weak_ptr<NetworkReachability> weak = held;
  held->ScheduleWithRunLoop(loop);
  Drain();
  EXPECT_EQ(calls.load(), 1);
  // Expiry after the drain shows that nothing else, the loop included, still owns the object.
  EXPECT_TRUE(weak.expired());
}

}  // namespace

}  // namespace oxtest::network_reachability_test
