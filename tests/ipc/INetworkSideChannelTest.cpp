/*
 * Exercises the process-wide side channel in two states: with no shared process endpoint, where a
 * send is refused, and with a connected endpoint installed as the shared instance, where the
 * command reaches the hub. Both tests send the command made by one helper, and the second reads
 * the result from the hub's services.
 */
#include "ipc/INetworkSideChannel.h"

#include "ClientEndpointFixture.h"
#include "ipc/HubServices.h"

namespace oxtest::i_network_side_channel_test {

namespace {

using endpointtest::ClientEndpointFixture;

class NetworkSideChannelTest : public ClientEndpointFixture {};

oxhelper::BCommand WriteBack(std::uint32_t partner, std::uint32_t failedAttempts) {
  oxhelper::BCommand command(46, 1, std::shared_ptr<const oxhelper::BCommand>());
  command.AddParamUInt(1, partner);
  command.AddParamBool(4, false);
  command.AddParamUInt(6, failedAttempts);
  return command;
}

TEST_F(NetworkSideChannelTest, WithoutTheProcessEndpointNothingIsSent) {
  const auto channel = oxshared::GetProcessNetworkSideChannel();
  int calls = 0;
  EXPECT_FALSE(channel->SendCommand(WriteBack(1, 1), 1,
                                    [&](const oxhelper::BCommand&, oxclientbase::CBCommandCallback::ECallbackResult) {
                                      ++calls;
                                    }));
  // A refused send shows in the return value alone; the callback is not run, not even with an
  // error.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(channel->GetOwnProcessType(), 0u);
  EXPECT_EQ(channel->GetRunningProcessTypes(), 0u);
}

TEST_F(NetworkSideChannelTest, ACopyGoesThroughTheProcessEndpoint) {
  ConnectToHub();
  oxinterprocessbase::InterProcessBase::SetSharedInstance(endpoint);
  const auto channel = oxshared::GetProcessNetworkSideChannel();
  EXPECT_EQ(channel->GetOwnProcessType(), 2u);
  EXPECT_EQ(channel->GetRunningProcessTypes(), endpoint->GetRunningMask());
  const oxhelper::BCommand command = WriteBack(77, 3);
  ASSERT_TRUE(channel->SendCommand(command, 1));
  Pump();
  // Parameter 1 (77) is the key looked up here, and parameter 6 (3) comes back as the last
  // element.
  EXPECT_EQ(hub->GetServices().GetBlockInformation(77), std::make_tuple(0u, 0u, 3u));
  // The caller's command is not stamped.
  EXPECT_FALSE(command.HasParam(255));
  EXPECT_FALSE(command.HasParam(243));
}

}  // namespace

}  // namespace oxtest::i_network_side_channel_test
