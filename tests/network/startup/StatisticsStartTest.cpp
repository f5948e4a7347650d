// The network start's statistics parts: the machine-wide store and the
// connection counters made before the network side runs, the start's two
// values in the store, the store registered for the settings and the hub,
// and all of it released at the stop.

#include "core/commands/BCommand.h"
#include "core/settings/IMachineSettingsServices.h"
#include "network/master/NetworkStartValues.h"
#include "network/startup/NetworkStartup.h"
#include "network/statistics/CStatisticManager.h"
#include "network/statistics/CStatistics.h"
#include "network/statistics/IIncomingConnectionLog.h"
#include "tests/network/startup/StartWorld.h"
#include "tests/support/HexText.h"

#include <gtest/gtest.h>

#include <memory>

namespace oxtest::statistics_start_test {
namespace {

using startworld::InChild;
using startworld::StartWorld;

TEST(StatisticsStart, TheStartFillsTheStoreAndTheStopReleasesIt) {
  InChild([] {
    StartWorld world(L"127.37.40.1");
    const std::shared_ptr<oxnetwork::CStatisticManager> store = oxnetwork::GetStatisticManager();
    ASSERT_TRUE(store);
    ASSERT_TRUE(oxnetwork::GetStatistics());
    EXPECT_EQ(oxnetwork::GetSessionStatistics(), store);
    EXPECT_TRUE(oxnetwork::GetIncomingConnectionLog());
    ASSERT_TRUE(world.Start());
    EXPECT_EQ(oxnetwork::GetSessionStatisticsRecord(), oxnetwork::GetStatistics());
    // The settings' way in: a bool field through SetBool.
    oxnetwork::GetSessionStatistics()->SetSessionStatistic(15, 1);
    EXPECT_TRUE(store->GetMessage().listenonport5938());
    oxnetwork::CStatisticManager session;
    oxhelper::BCommand report;
    store->ComposeMasterReport(session, 123456789, 0, report);
    EXPECT_EQ(HexText(report.GetParam(109)), "610072006d000000");
    EXPECT_EQ(HexText(report.GetParam(111)), "04");
    world.Stop();
    EXPECT_FALSE(oxnetwork::GetStatisticManager());
    EXPECT_FALSE(oxnetwork::GetStatistics());
    EXPECT_FALSE(oxnetwork::GetSessionStatistics());
    EXPECT_FALSE(oxnetwork::GetIncomingConnectionLog());
  });
}

}  // namespace
}  // namespace oxtest::statistics_start_test
