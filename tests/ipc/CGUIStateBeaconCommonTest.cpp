/*
 * Checks which commands a state beacon sends as it is created, switched and destroyed.
 * WithEndpoint installs a client endpoint as the process-wide instance with a fake connector
 * behind it; a beacon finds that endpoint by itself, and Beacons reads back what left through the
 * connector. Inner blocks set the moment of destruction, since the off message is sent when a
 * beacon goes out of scope. The list grows over a whole test, so an expected count includes the
 * sends before it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

#include "core/commands/BCommand.h"
#include "ipc/CGUIStateBeaconCommon.h"
#include "tests/ipc/ClientEndpointFixture.h"

namespace oxtest::c_gui_state_beacon_common_test {

using namespace oxtest::endpointtest;
using oxhelper::BCommand;
using oxshared::CGUIStateBeaconCommon;

namespace {

// (process mask, state ID, active, value) of each command 54 that left.
using BeaconSend = std::tuple<std::uint32_t, std::int32_t, bool, std::int32_t>;

class GUIStateBeaconCommonTest : public ClientEndpointFixture {
 protected:
  // The client endpoint of a per-session process (type 4), so that what is
  // sent to the GUI (type 2) leaves through the connector double.
  std::shared_ptr<FakeConnector> WithEndpoint() {
    endpoint = MakeEndpoint(4);
    auto connector = UseFakeConnector(oxhelper::CProcessConnector::kConnectionTypeIntraProcess, 3);
    // The beacon's constructor takes no endpoint, so the shared instance has to be in place before
    // a beacon can send.
    oxinterprocessbase::InterProcessBase::SetSharedInstance(endpoint);
    return connector;
  }
  // Keeps the sending order and skips commands of another class or type.
  static std::vector<BeaconSend> Beacons(const FakeConnector& connector) {
    std::vector<BeaconSend> found;
    for (const BCommand& command : connector.Sent()) {
      if (command.GetCommandClass() != 1 || command.GetCommandType() != 54) continue;
      EXPECT_FALSE(command.HasParam(241)) << "no answer is awaited";
      found.emplace_back(command.GetParamUInt(253).second, command.GetParamInt(1).second,
                         command.GetParamBool(2).second, command.GetParamInt(3).second);
    }
    return found;
  }
};

TEST_F(GUIStateBeaconCommonTest, ShowsTheStateOnTheGuiFromCreationOrSwitchOnUntilItIsDestroyed) {
  const auto connector = WithEndpoint();
  {
    CGUIStateBeaconCommon waiting(7, 0, true);
    EXPECT_EQ(Beacons(*connector), (std::vector<BeaconSend>{{2, 7, true, 0}})) << "created active: sent at once";
  }
  EXPECT_EQ(Beacons(*connector), (std::vector<BeaconSend>{{2, 7, true, 0}, {2, 7, false, 0}}));

  {
    CGUIStateBeaconCommon incoming(6, 0, false);
    EXPECT_EQ(Beacons(*connector).size(), 2u) << "created inactive: nothing";
    incoming.SetActive(true);
    incoming.SetActive(true);
    EXPECT_EQ(Beacons(*connector).size(), 3u) << "only a change is sent";
    EXPECT_EQ(Beacons(*connector).back(), (BeaconSend{2, 6, true, 0}));
  }
  EXPECT_EQ(Beacons(*connector).back(), (BeaconSend{2, 6, false, 0}));
  // On and off from the first beacon, then on and off from the second.
  EXPECT_EQ(Beacons(*connector).size(), 4u);

  { CGUIStateBeaconCommon never(6, 0, false); }
  EXPECT_EQ(Beacons(*connector).size(), 4u) << "never active: nothing on destruction either";
}

TEST_F(GUIStateBeaconCommonTest, WithoutAClientEndpointNothingIsSentAndNothingFails) {
  const auto connector = WithEndpoint();
  // The connector stays at hand to show that nothing reached it.
  oxinterprocessbase::InterProcessBase::SetSharedInstance(nullptr);
  {
    CGUIStateBeaconCommon beacon(7, 0, true);
    EXPECT_TRUE(beacon.IsActive()) << "the flag is kept though nothing could be shown";
  }
  EXPECT_TRUE(Beacons(*connector).empty());
}

}  // namespace

}  // namespace oxtest::c_gui_state_beacon_common_test
