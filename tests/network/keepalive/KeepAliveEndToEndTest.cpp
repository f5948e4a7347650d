#include "tests/network/keepalive/KeepAliveHarness.h"

#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/runtime/StringConversion.h"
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

// After a loss the client goes through the further keep-alive servers of the
// login answer, each once, without asking the master; the fourth loss logs in
// anew and leads back to the first server.
TEST_F(KeepAliveEndToEndTest, AlternativeServersAreUsedOnceEachBeforeANewLogin) {
  AddAlternatives(3);
  StartClient();
  ASSERT_TRUE(Online(*keepAlive)) << DeviceLog();
  const std::size_t logins = MasterRequests("Login");
  std::vector<std::size_t> connections(alternatives.size(), 0);
  // The server that carries the channel ends it.
  auto lose = [this](KeepAlivePeer& server, std::size_t index) { server.SendEndSession(index); };
  KeepAlivePeer* current = keepAlive.get();
  std::size_t currentIndex = 0;
  for (std::size_t loss = 0; loss < alternatives.size(); ++loss) {
    SCOPED_TRACE(loss);
    lose(*current, currentIndex);
    ASSERT_TRUE(ReconnectAfterLoss()) << DeviceLog();
    std::size_t used = alternatives.size();
    ASSERT_TRUE(Eventually([&] {
      for (std::size_t i = 0; i < alternatives.size(); ++i)
        if (alternatives[i]->ConnectionCount() > connections[i]) used = i;
      return used < alternatives.size();
    })) << DeviceLog();
    ASSERT_TRUE(Online(*alternatives[used], connections[used])) << DeviceLog();
    EXPECT_EQ(connections[used], 0u) << "server " << used << " used twice";
    current = alternatives[used].get();
    currentIndex = connections[used]++;
    EXPECT_TRUE(log.Contains(L"CKeepAliveClientClient::ConnectToNextKeepAliveServer: Connect to alternative KA-Server " +
                                 oxhelper::StringToWString(alternatives[used]->Endpoint().address().to_string()) +
                                 L":5938",
                             100));
    EXPECT_EQ(MasterRequests("Login"), logins);
    EXPECT_TRUE(alternatives[used]->Problems().empty());
  }
  lose(*current, currentIndex);
  ASSERT_TRUE(ReconnectAfterLoss()) << DeviceLog();
  ASSERT_TRUE(Online(*keepAlive, 1)) << DeviceLog();
  EXPECT_EQ(MasterRequests("Login"), logins + 1);
}

// The master's order to log in anew: 4 bytes reconnect after the wait without
// a new login (here to a further server), 8 bytes with flags also set the
// community ports and force the login.
TEST_F(KeepAliveEndToEndTest, NewMasterLoginReconnectsAfterTheWait) {
  AddAlternatives(1);
  StartClient();
  ASSERT_TRUE(Online(*keepAlive)) << DeviceLog();
  const std::size_t logins = MasterRequests("Login");

  const boost::posix_time::time_duration wait = boost::posix_time::seconds(5);
  std::size_t armed = ArmedWaits(wait);
  keepAlive->SendNewMasterLogin(0, 5000);
  ASSERT_TRUE(AdvanceWhenArmedAfter(wait, armed)) << DeviceLog();
  ASSERT_TRUE(ReconnectAfterLoss()) << DeviceLog();
  ASSERT_TRUE(Online(*alternatives[0])) << DeviceLog();
  EXPECT_EQ(MasterRequests("Login"), logins);
  EXPECT_EQ(clientSettings->GetInt(oxclientbase::ClientSettingsKeys::CommunityKeepAlivePortsEnabled), 0);

  armed = ArmedWaits(wait);
  alternatives[0]->SendNewMasterLogin(0, 5000, 1);
  ASSERT_TRUE(Eventually([&] {
    return clientSettings->GetInt(oxclientbase::ClientSettingsKeys::CommunityKeepAlivePortsEnabled) == 1;
  })) << DeviceLog();
  ASSERT_TRUE(AdvanceWhenArmedAfter(wait, armed)) << DeviceLog();
  ASSERT_TRUE(ReconnectAfterLoss()) << DeviceLog();
  ASSERT_TRUE(Eventually([&] { return MasterRequests("Login") > logins; })) << DeviceLog();
  ASSERT_TRUE(Online(*keepAlive, 1)) << DeviceLog();
}

}  // namespace

}  // namespace oxtest::keep_alive_end_to_end_test
