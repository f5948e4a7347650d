#include "tests/network/keepalive/KeepAliveHarness.h"

#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/OwnWendrakeID.h"
#include "tests/peers/wire/WireFrames.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <string>
#include <vector>

namespace oxtest::keep_alive_end_to_end_test {

namespace {

using peers::FrameDirection;
using peers::FrameRecord;
using peers::KeepAlivePeer;

std::vector<FrameRecord> DeviceFrames(const KeepAlivePeer& ka) {
  return ka.Log()->Frames(FrameDirection::In);
}

class KeepAliveEndToEndTest : public keepaliveharness::KeepAliveHarness {};

// A device without a client ID registers, logs in and opens its keep-alive
// channel; the router's pong marks it logged in and the router clock asks
// the time service.
TEST_F(KeepAliveEndToEndTest, RegistersLogsInAndComesOnline) {
  StartClient();
  ASSERT_TRUE(Online(*keepAlive)) << "state " << client->GetState() << " id " << keepAlive->DeviceId(0) << "\n" << keepAlive->Log()->Dump();

  std::vector<std::string> functions;
  for (const auto& request : peer->Requests()) functions.push_back(request.parameters.at("f"));
  ASSERT_GE(functions.size(), 2u);
  EXPECT_EQ(functions.front(), "Reg");
  EXPECT_EQ(functions.back(), "Login");
  const auto accounts = peer->Accounts();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_TRUE(log.Contains(L"CKeepAliveClient::HandleRegisterUserAnswer(): Register successful: ClientID " +
                               std::to_wstring(accounts[0].id) + L", ClientIC " + std::to_wstring(accounts[0].ic),
                           100));

  const std::vector<FrameRecord> frames = DeviceFrames(*keepAlive);
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[0].Type(), KeepAlivePeer::kIdentify);
  EXPECT_EQ(frames[0].body.size(), 32u);
  EXPECT_EQ(frames[1].Type(), KeepAlivePeer::kRequestKeepAlive2);
  EXPECT_EQ(keepAlive->DeviceId(0), accounts[0].id);
  EXPECT_TRUE(keepAlive->Problems().empty());

  ASSERT_TRUE(Eventually([&] {
    return clientSettings->GetBool(oxclientbase::ClientSettingsKeys::Is_Logged_In);
  })) << DeviceLog();
  // The clock asks at once (a wait of 0 s on the test's clock).
  ASSERT_TRUE(Eventually([&] {
    clock->Advance(boost::posix_time::seconds(0));
    for (const auto& command : keepAlive->RouterCommands())
      if (command.target == KeepAlivePeer::kTimeServiceId) return true;
    return false;
  })) << DeviceLog();
}

}  // namespace

}  // namespace oxtest::keep_alive_end_to_end_test
