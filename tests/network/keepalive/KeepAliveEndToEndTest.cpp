#include "tests/network/keepalive/KeepAliveHarness.h"

#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/OwnWendrakeID.h"
#include "platform/AppHome.h"
#include "tests/peers/wire/WireFrames.h"
#include "transport/session/RemoteSessionManager.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <filesystem>
#include <fstream>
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
                               std::to_wstring(accounts[0].id) + L", ClientIC ***",
                           100));
  // The IC logs the device in: it stands in no line of the log, whose file the
  // keep-alive server may ask for.
  for (const auto& [level, text] : log.Lines()) {
    EXPECT_EQ(text.find(std::to_wstring(accounts[0].ic)), std::wstring::npos) << level;
  }

  // The peer records the device's second frame on its own thread, maybe after
  // the client has marked the channel up.
  ASSERT_TRUE(Eventually([&] { return DeviceFrames(*keepAlive).size() >= 2; })) << keepAlive->Log()->Dump();
  const std::vector<FrameRecord> frames = DeviceFrames(*keepAlive);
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
  auto lose = [](KeepAlivePeer& server, std::size_t index) { server.SendEndSession(index); };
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

// The keep-alive server gave the channel a reconnect identity and then went
// away: the channel's carrier reconnects. A stop ends it at once (the clock
// does not move) instead of waiting for a server that does not come back.
TEST_F(KeepAliveEndToEndTest, AStopWhileTheChannelReconnectsEndsAtOnce) {
  oxnetwork::KeepAliveClientClientCollaborators collaborators;
  collaborators.stopWaitLimit = boost::posix_time::seconds(60);
  StartClient(collaborators);
  ASSERT_TRUE(Online(*keepAlive)) << DeviceLog();
  constexpr std::uint32_t kSessionId = 12345678;
  // CMD_SESSIONID: size 8, key 0x1234, the session id.
  keepAlive->WaitForConnection(0)->SendV1(54, {8, 0, 0x34, 0x12, 0x4E, 0x61, 0xBC, 0x00});
  ASSERT_TRUE(Eventually([&] { return oxasiolib::RemoteSessionManager::FindRemoteSession(kSessionId) != nullptr; }))
      << DeviceLog();
  const std::string address = keepAlive->Endpoint().address().to_string();
  keepAlive.reset();
  // The first attempt is refused; the next one waits.
  ASSERT_TRUE(Eventually([&] {
    return log.Contains(L"Connect failed to dest-ip " + oxhelper::StringToWString(address) + L":5938", 100);
  })) << DeviceLog();

  client->StopKeepAlive();
  EXPECT_TRUE(client->WaitUntilStopped()) << DeviceLog();
  EXPECT_EQ(client->GetState(), oxasiolib::KeepAliveSessionOutgoing::State_Created);
  EXPECT_TRUE(log.Contains(L"ending at once, reason=11", 100)) << DeviceLog();
}

// A command of the given type whose serialised form is `size` bytes (at least 13).
peers::WireBCommand GuiCommandOfSize(std::uint8_t type, std::size_t size) {
  peers::WireBCommand command(type, 3);
  command.params[1] = peers::WireBytesT(size - 13, 0x61);
  return command;
}

std::size_t SentFramesOf(const KeepAlivePeer& ka, std::uint16_t type, std::size_t length) {
  std::size_t count = 0;
  for (const FrameRecord& frame : ka.Log()->Frames(FrameDirection::Out))
    count += frame.Type() == type && frame.body.size() == length ? 1 : 0;
  return count;
}

// What the master sends over the channel reaches its handlers: route requests
// (plain and sealed) the session creation, buddy commands (cut, sealed under
// the session key the device sent, sealed to the key it uploaded) the GUI, and
// the log-file request an answer that the peer puts together again.
TEST_F(KeepAliveEndToEndTest, MastersCommandsReachTheirHandlers) {
  const std::filesystem::path logPath = oxplatform::AppHome::Logs() / "end-to-end.log";
  std::ofstream(logPath, std::ios::binary) << "a line of the device's log\n";
  oxhelper::CLogging::Instance().SetLogFile(std::make_unique<keepaliveharness::PathOnlyLogFile>(), logPath.wstring());
  StartClient();
  ASSERT_TRUE(Online(*keepAlive)) << DeviceLog();
  const std::uint32_t own = oxhelper::GetOwnWendrakeID();
  ASSERT_NE(own, 0u);

  // The buddy session key travels in the device's command of type 4, sealed to
  // the master's key.
  oxhelper::BCommand hello(4);
  hello.SetEncryptionMode(3);
  ASSERT_NE(oxnetwork::CSendCommandToMaster::SendBCommandToMaster(hello, own), 0);
  ASSERT_TRUE(keepAlive->WaitForDeviceBuddyCommands(1));
  ASSERT_EQ(keepAlive->BuddySessionKey(), buddyKey);
  EXPECT_EQ(keepAlive->DeviceBuddyCommands()[0].sealing, KeepAlivePeer::Sealing::Rsa);
  keepAlive->SetDevicePublicKey(peer->StoredPublicKey());

  KeepAlivePeer::RouteRequest route;
  route.source = own;
  route.remote = 7777;
  route.router = std::u16string(40, u'r');
  route.actionId = 99;
  route.dnsName = "router.test";
  keepAlive->SendRouteRequest(0, route);
  ASSERT_TRUE(keepAlive->SendRouteRequest(0, route, KeepAlivePeer::Sealing::Aes));
  route.source = 0;
  keepAlive->SendRouteRequest(0, route);
  ASSERT_TRUE(Eventually([&] {
    return log.Contains(L"::CmdRequestRouteBuddy(): sourceClientID==0!", 300);
  })) << DeviceLog();
  const auto sessions = Passive();
  ASSERT_EQ(sessions.size(), 2u);
  for (const auto& session : sessions) {
    EXPECT_EQ(session.route.GetRouterName(), std::string(34, 'r'));
    EXPECT_EQ(session.route.ActionID, 99u);
    EXPECT_EQ(session.local, own);
    EXPECT_EQ(session.remote, 7777u);
    EXPECT_EQ(session.dnsName, "router.test");
  }

  const peers::WireBCommand big = GuiCommandOfSize(71, 40000);
  keepAlive->SendBuddy(0, big);
  ASSERT_TRUE(keepAlive->SendBuddyEncrypted(0, GuiCommandOfSize(72, 123), KeepAlivePeer::Sealing::Aes));
  ASSERT_TRUE(keepAlive->SendBuddyEncrypted(0, GuiCommandOfSize(73, 213), KeepAlivePeer::Sealing::Rsa));
  EXPECT_EQ(SentFramesOf(*keepAlive, KeepAlivePeer::kBuddy, KeepAlivePeer::kMaxBuddyPiece), 1u);
  EXPECT_EQ(SentFramesOf(*keepAlive, KeepAlivePeer::kBuddyEncrypted, 132), 1u);
  EXPECT_EQ(SentFramesOf(*keepAlive, KeepAlivePeer::kBuddyEncrypted, 256), 1u);
  ASSERT_TRUE(Eventually([&] { return hub->Commands().size() == 3; })) << DeviceLog();
  const auto gui = hub->Commands();
  EXPECT_EQ(gui[0].command.GetCommandType(), 71);
  EXPECT_EQ(gui[0].command.GetParam(1).first, 40000u - 13);
  EXPECT_EQ(gui[1].command.GetCommandType(), 72);
  EXPECT_EQ(gui[2].command.GetCommandType(), 73);
  std::size_t parseLines = 0;
  for (const auto& [level, text] : log.Lines())
    parseLines += level == 300 && text.find(L"ReceivedCmdBuddy() bcmd.Deserialize2(): ") != std::wstring::npos;
  EXPECT_EQ(parseLines, 1u);

  keepAlive->SendLogFileRequest(0, 5151);
  ASSERT_TRUE(keepAlive->WaitForDeviceBuddyCommands(2)) << DeviceLog();
  const KeepAlivePeer::DeviceBuddy answer = keepAlive->DeviceBuddyCommands()[1];
  EXPECT_EQ(answer.command.type, 31);
  EXPECT_EQ(answer.command.GetUInt(7), 12u);
  EXPECT_EQ(answer.command.GetUInt(3), own);
  EXPECT_EQ(answer.command.GetUInt(6), 5151u);
  EXPECT_TRUE(answer.command.params.count(19) != 0 && !answer.command.params.at(19).empty());
  EXPECT_EQ(hub->Commands().size(), 3u) << "the request is not for the GUI";
  EXPECT_TRUE(keepAlive->Problems().empty());
}

}  // namespace

}  // namespace oxtest::keep_alive_end_to_end_test
