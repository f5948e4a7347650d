/*
 * Takes a beacon through creation, activity switches and destruction, then compares the commands
 * it sent with an expected list.
 */
#include "gui/beacon/CGUIStateBeacon.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace oxtest::c_gui_state_beacon_test {

namespace {

// (state ID, active, value) as read back from a sent command.
using Sent = std::tuple<std::int32_t, bool, std::int32_t>;

// A concrete beacon as the product's are made: it activates in its own
// constructor and deactivates in its own destructor.
class RecordingBeacon final : public oxclientbase::CGUIStateBeacon {
 public:
  RecordingBeacon(std::vector<Sent>& sent, std::int32_t stateId, std::int32_t value, bool active)
      : CGUIStateBeacon(stateId, value), m_sent(sent) {
    // Must run in this class's constructor: during the base constructor a virtual call would not
    // reach the override below, and m_sent would not be bound yet.
    SetActive(active);
  }
  // By the time the base destructor runs, the override is gone, so the final hide has to be
  // triggered here.
  ~RecordingBeacon() override { SetActive(false); }

 private:
  void SendGUIStateCommand(const oxhelper::BCommand& command) override {
    EXPECT_EQ(command.GetCommandClass(), 1);
    EXPECT_EQ(command.GetCommandType(), 54);
    const auto id = command.GetParamInt(1);
    const auto active = command.GetParamBool(2);
    const auto value = command.GetParamInt(3);
    // EXPECT does not stop the function, so a command that fails these checks is still recorded.
    EXPECT_EQ(id.first, 4u);
    EXPECT_EQ(active.first, 1u);
    EXPECT_EQ(value.first, 4u);
    m_sent.emplace_back(id.second, active.second, value.second);
  }
  // Held by reference: the vector must outlive the beacon, whose destructor can still append to
  // it.
  std::vector<Sent>& m_sent;
};

TEST(CGUIStateBeaconTest, SendsEveryChangeAndOnlyChanges) {
  const struct {
    bool createdActive;
    std::vector<bool> switches;
    std::vector<Sent> expected;
    const char* what;
  } cases[] = {
      {true, {}, {{4, true, 17}, {4, false, 17}}, "active: shown on creation, hidden on destruction"},
      {false, {}, {}, "inactive and destroyed: nothing"},
      {false, {true, true, false, false}, {{4, true, 17}, {4, false, 17}}, "repeated flags send nothing"},
      {false, {true}, {{4, true, 17}, {4, false, 17}}, "switched on later, hidden on destruction"},
      {true, {false}, {{4, true, 17}, {4, false, 17}}, "switched off before destruction: no second hide"},
  };
  for (const auto& c : cases) {
    std::vector<Sent> sent;
    {
      RecordingBeacon beacon(sent, 4, 17, c.createdActive);
      EXPECT_EQ(beacon.IsActive(), c.createdActive) << c.what;
      // With false, then true, true, false, false, only the second and fourth calls change the
      // state, giving two entries.
      for (bool flag : c.switches) beacon.SetActive(flag);
    }
    // Compared after the inner block has destroyed the beacon, so the destructor's command counts.
    EXPECT_EQ(sent, c.expected) << c.what;
  }
}

}  // namespace

}  // namespace oxtest::c_gui_state_beacon_test
