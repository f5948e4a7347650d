/*
 * Checks that a beacon announces its state to the process-wide hub when it is constructed and
 * withdraws it when it is destroyed. A recording hub is installed, beacons are made in short
 * scopes, and the recorded sends are compared after each scope.
 */
#include "network/startup/CGUIStateBeaconNetwork.h"

#include "core/commands/BCommand.h"
#include "core/settings/IMachineSettingsServices.h"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

namespace oxtest::c_gui_state_beacon_network_test {

namespace {

// (process mask, OS session, state ID, active, value).
using HubSend = std::tuple<std::uint32_t, std::int32_t, std::int32_t, bool, std::int32_t>;

class RecordingHub final : public oxnetwork::IInterProcessHub {
 public:
  void SendCommand(const std::shared_ptr<oxhelper::BCommand>& command, std::uint32_t mask,
                   std::int32_t session) override {
    // Checked on each send, so the tuples need to hold only the parts that vary.
    EXPECT_EQ(command->GetCommandClass(), 1);
    EXPECT_EQ(command->GetCommandType(), 54);
    sent.emplace_back(mask, session, command->GetParamInt(1).second, command->GetParamBool(2).second,
                      command->GetParamInt(3).second);
  }
  void UpdateOnlineState() override {}
  std::vector<HubSend> sent;
};

TEST(CGUIStateBeaconNetworkTest, ShowsTheStateOnTheSessionsGuiWhileItLives) {
  auto hub = std::make_shared<RecordingHub>();
  oxnetwork::SetInterProcessHub(hub);
  {
    oxnetwork::CGUIStateBeaconNetwork beacon(4, 99, 501, true);
    // State 4 and value 99 go to session 501 under mask 2. The send at the end of the scope
    // repeats them with the active flag false.
    EXPECT_EQ(hub->sent, (std::vector<HubSend>{{2, 501, 4, true, 99}}));
  }
  EXPECT_EQ(hub->sent, (std::vector<HubSend>{{2, 501, 4, true, 99}, {2, 501, 4, false, 99}}));
  hub->sent.clear();
  { oxnetwork::CGUIStateBeaconNetwork beacon(4, 99, 501, false); }
  EXPECT_TRUE(hub->sent.empty()) << "created inactive: nothing";
  // Clears the process-wide hub, which also keeps this one from later tests.
  oxnetwork::SetInterProcessHub(nullptr);
  { oxnetwork::CGUIStateBeaconNetwork beacon(4, 99, 501, true); }  // no hub: nothing to reach, no failure
}

}  // namespace

}  // namespace oxtest::c_gui_state_beacon_network_test
