/*
 * Checks the battery's static interface: what it reads while monitoring is off or on, which
 * notifications its setters post, and how invalid values read. Level, state and the monitoring
 * switch belong to the process, so the fixture puts them back after each test. Its observers
 * collect the names posted in between.
 */
#include "platform/Battery.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"

namespace oxtest::battery_test {

namespace {

using oxplatform::Battery;
using oxplatform::BatteryState;

class BatteryTest : public ::testing::Test {
 protected:
  BatteryTest() {
    for (const char* name :
         {oxplatform::kBatteryLevelDidChangeNotification, oxplatform::kBatteryStateDidChangeNotification}) {
      observations_.Observe(name, [this](const oxplatform::Notification& n) { posted_.push_back(n.name); });
    }
  }
  ~BatteryTest() override {
    // Monitoring goes off first, so the two resets below post nothing.
    Battery::SetMonitoringEnabled(false);
    Battery::SetLevel(-1.0f);
    Battery::SetState(BatteryState::Unknown);
  }

  std::vector<std::string> posted_;
  oxplatform::ObservationGroup observations_;
};

// While monitoring is off the battery reads unknown and posts nothing; the
// values set meanwhile show once it is on.
TEST_F(BatteryTest, ReadsUnknownAndPostsNothingWhileMonitoringIsOff) {
  Battery::SetLevel(0.5f);
  Battery::SetState(BatteryState::Charging);
  EXPECT_EQ(Battery::Level(), -1.0f);
  EXPECT_EQ(Battery::State(), BatteryState::Unknown);
  EXPECT_TRUE(posted_.empty());
  // Nothing is set again after this line: the values stored while monitoring was off become
  // readable through the switch alone.
  Battery::SetMonitoringEnabled(true);
  EXPECT_TRUE(Battery::IsMonitoringEnabled());
  EXPECT_EQ(Battery::Level(), 0.5f);
  EXPECT_EQ(Battery::State(), BatteryState::Charging);
}

// Each setter posts its notification, changed or not.
TEST_F(BatteryTest, EachSetterPostsItsNotification) {
  Battery::SetMonitoringEnabled(true);
  Battery::SetLevel(0.25f);
  Battery::SetLevel(0.25f);
  Battery::SetState(BatteryState::Full);
  // The second, equal level posts too, which makes two level entries and one state entry. The
  // names are written out, so a change to the constants' text fails here.
  EXPECT_EQ(posted_, (std::vector<std::string>{"UIDeviceBatteryLevelDidChangeNotification",
                                               "UIDeviceBatteryLevelDidChangeNotification",
                                               "UIDeviceBatteryStateDidChangeNotification"}));
}

TEST_F(BatteryTest, ALevelOutOfRangeOrAStateOfNoNameIsUnknown) {
  Battery::SetMonitoringEnabled(true);
  // One value above the range, one below it and NaN, which compares false with every bound and so
  // slips through a check that only looks for too small or too large.
  for (const float level : {1.5f, -0.5f, std::numeric_limits<float>::quiet_NaN()}) {
    Battery::SetLevel(level);
    EXPECT_EQ(Battery::Level(), -1.0f) << level;
  }
  // The upper end belongs to the range, and the invalid levels before it do not keep a good one
  // from being taken.
  Battery::SetLevel(1.0f);
  EXPECT_EQ(Battery::Level(), 1.0f);
  Battery::SetState(static_cast<BatteryState>(7));
  EXPECT_EQ(Battery::State(), BatteryState::Unknown);
}

}  // namespace

}  // namespace oxtest::battery_test
