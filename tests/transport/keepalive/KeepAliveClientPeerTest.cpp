#include "transport/keepalive/KeepAliveSessionOutgoing.h"

#include "core/commands/BCommand.h"
#include "core/runtime/BasicIOService.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "tests/peers/keepalive/KeepAlivePeer.h"
#include "tests/peers/wire/WireFrames.h"
#include "tests/transport/keepalive/KeepAliveTestSupport.h"
#include "tests/transport/keepalive/TestKeepAliveClient.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/connection/ConnectionManager.h"
#include "transport/keepalive/CRouterCommandHandlerRelay.h"
#include "transport/keepalive/CRouterCommandHandlerSend.h"
#include "transport/session/RemoteSession.h"
#include "transport/session/RemoteSessionFactory.h"
#include "transport/session/RemoteSessionManager.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace oxtest::keep_alive_client_peer_test {

namespace {

using keepalivetest::OwnClientIdScope;
using keepalivetest::TestKeepAliveChannel;
using keepalivetest::TestKeepAliveClient;
using peers::FrameDirection;
using peers::FrameRecord;
using peers::KeepAlivePeer;

constexpr std::int32_t kOwnId = 424242;

// The device's frames on the peer's index-th connection, of one type.
std::vector<FrameRecord> DeviceFrames(const KeepAlivePeer& peer, std::uint64_t connection, std::uint16_t type) {
  std::vector<FrameRecord> out;
  for (const FrameRecord& frame : peer.Log()->Frames(FrameDirection::In, connection))
    if (frame.Type() == type) out.push_back(frame);
  return out;
}

class KeepAliveClientPeerTest : public ::testing::Test {
 protected:
  KeepAliveClientPeerTest() {
    oxhelper::SetLogLevel(0);
    clock->InstallAsDefault();
    oxasiolib::RemoteSession::InstallFactoryHook();
    oxasiolib::InstallRouterCommandHandlerRelayFactory();
    oxasiolib::InstallRouterCommandHandlerSendFactory();
    oxasiolib::SetAsioStatistics(statistics);
  }
  ~KeepAliveClientPeerTest() override {
    if (client) {
      client->StopKeepAlive();
      Eventually([&] { return client->GetState() == 6; });
    }
    // The stopped client's session leaves the process's table on its own;
    // one left there would be counted by the next test of this process.
    EXPECT_TRUE(Eventually([] { return oxasiolib::RemoteSessionManager::GetRemoteSessionCount() == 0; }))
        << oxasiolib::RemoteSessionManager::GetRemoteSessionCount() << " sessions left";
    // The device's connections wait for the peer's end of them: the peer
    // goes first, and they leave the process's connection set before the
    // service they run on does (a connection left there on a stopped
    // service would be counted and closed by a later test's stop).
    peer.reset();
    EXPECT_TRUE(Eventually([this] { return oxasiolib::ConnectionManager::GetConnectionCount() <= connectionsAtStart; }))
        << oxasiolib::ConnectionManager::GetConnectionCount() - connectionsAtStart << " connections left";
    // Connections still on their way must not outlive the test's statics:
    // the shared service's workers end here, and the next test of this
    // process gets a service of its own (a stopped one would run nothing).
    oxhelper::ResetIOServiceForTesting();
    oxasiolib::CKeepAliveChannel::SetChannel(nullptr);
    oxasiolib::RemoteSessionFactory::SetHook({});
    oxasiolib::CRouterCommandHandlerRelayFactory::SetFactory({});
    oxasiolib::SetRouterCommandHandlerSendFactory(nullptr);
    oxasiolib::SetAsioStatistics(nullptr);
    oxtest::ManualClock::UninstallDefault();
  }

  void Start(KeepAlivePeer::Options options) {
    peer = std::make_unique<KeepAlivePeer>(block, options);
    ASSERT_TRUE(peer->Listening());
    const std::string host = peer->Endpoint().address().to_string();
    client = std::make_shared<TestKeepAliveClient>(std::wstring(host.begin(), host.end()), peer->Endpoint().port());
    oxasiolib::CKeepAliveChannel::SetChannel(std::make_shared<TestKeepAliveChannel>(client));
    client->StartKeepAlive();
    ASSERT_TRUE(peer->Log()->WaitFor([](const std::vector<FrameRecord>& frames) {
      int in = 0;
      for (const auto& f : frames) in += f.direction == FrameDirection::In;
      return in >= 2;
    }));
  }
  void Advance(int seconds) { clock->Advance(boost::posix_time::seconds(seconds)); }
  // How many one-second waits were asked for so far: the reconnect's wait is
  // armed just after the client shows state 5, so a test moves the clock on
  // only once the wait is there.
  std::size_t OneSecondWaits() const {
    const auto delays = clock->RequestedDelays();
    return static_cast<std::size_t>(std::count(delays.begin(), delays.end(), boost::posix_time::seconds(1)));
  }

  const std::size_t connectionsAtStart = oxasiolib::ConnectionManager::GetConnectionCount();
  peers::LoopbackBlock block;
  OwnClientIdScope own{kOwnId};
  std::shared_ptr<oxtest::ManualClock> clock = oxtest::ManualClock::Create();
  std::shared_ptr<oxasiolib::CAsioStatistics> statistics = std::make_shared<oxasiolib::CAsioStatistics>();
  std::unique_ptr<KeepAlivePeer> peer;
  std::shared_ptr<TestKeepAliveClient> client;
  oxtest::LogCapture log;
};

// The whole road: identify and keep-alive request, the server's identify,
// the router ping and its answer, an acknowledged router command to a
// service ID answered by the server, and the stop (CMD_ENDSESSION reason 11).
TEST_F(KeepAliveClientPeerTest, ComesOnlinePingsRoutesAndStops) {
  Start({});
  EXPECT_TRUE(peer->Problems().empty()) << peer->Log()->Dump();
  ASSERT_TRUE(Eventually([&] { return client->GetState() == 4; }));
  ASSERT_TRUE(Eventually([&] {
    return log.Contains(L"::CmdPingRouter: Router Pong Received with following Hops: 424242 1234567, Time ", 70);
  }));
  EXPECT_EQ(statistics->GetGaugeValue(oxasiolib::AsioGauge::ActiveKeepAlives), 1);

  std::atomic<bool> answered{false};
  boost::system::error_code result = oxasiolib::MakeAsioLibError(1);
  oxasiolib::GetRouterCommandHandlerSendFactory()->Create(nullptr)->SendRouterCommand(
      7, oxhelper::BCommand(5, 3, nullptr),
      [&](const boost::system::error_code& error, const oxhelper::BCommand&) {
        result = error;
        answered = true;
      },
      boost::posix_time::seconds(12));
  ASSERT_TRUE(Eventually([&] { return answered.load(); })) << peer->Log()->Dump();
  EXPECT_FALSE(result) << result.message();

  client->StopKeepAlive();
  ASSERT_TRUE(Eventually([&] { return !DeviceFrames(*peer, 1, KeepAlivePeer::kEndSession).empty(); }));
  EXPECT_EQ(peers::WireHex(DeviceFrames(*peer, 1, KeepAlivePeer::kEndSession)[0].body), "04 00 0B 00");
  ASSERT_TRUE(Eventually([&] { return statistics->GetGaugeValue(oxasiolib::AsioGauge::ActiveKeepAlives) == 0; }));
  Advance(2);
  EXPECT_EQ(peer->ConnectionCount(), 1u);
  EXPECT_EQ(client->GetState(), 6);
}

// A peer that announces numbered (V2) commands: the same road, and the stop
// ends the session once the peer's CMD_DISCONNECT came.
TEST_F(KeepAliveClientPeerTest, ComesOnlineAndStopsWithANumberingPeer) {
  KeepAlivePeer::Options options;
  options.numbered = true;
  Start(options);
  EXPECT_TRUE(peer->Problems().empty()) << peer->Log()->Dump();
  ASSERT_TRUE(Eventually([&] { return client->GetState() == 4; }));
  ASSERT_TRUE(Eventually([&] { return log.Contains(L"::CmdPingRouter: Router Pong Received with following Hops:", 70); }));
  client->StopKeepAlive();
  ASSERT_TRUE(Eventually([&] { return !DeviceFrames(*peer, 1, KeepAlivePeer::kEndSession).empty(); }));
  EXPECT_TRUE(DeviceFrames(*peer, 1, KeepAlivePeer::kEndSession)[0].IsV2());
  ASSERT_TRUE(Eventually([&] { return statistics->GetGaugeValue(oxasiolib::AsioGauge::ActiveKeepAlives) == 0; }))
      << peer->Log()->Dump();
}

// Without the server's identify the carriers end after 15 s; the client
// connects again a second after the end.
TEST_F(KeepAliveClientPeerTest, WithoutTheServersIdentifyTheClientTriesAgain) {
  KeepAlivePeer::Options options;
  options.identify = false;
  Start(options);
  ASSERT_TRUE(Eventually([&] { return client->GetState() == 2; }));
  const std::size_t oneSecondWaits = OneSecondWaits();
  Advance(15);
  ASSERT_TRUE(Eventually([&] {
    return log.Contains(L"::HandleInitializeTimer(): Initialize took more than 15 seconds", 300);
  }));
  ASSERT_TRUE(Eventually([&] { return client->GetState() == 5; })) << client->GetState();
  ASSERT_TRUE(Eventually([&] { return OneSecondWaits() > oneSecondWaits; }));
  Advance(1);
  ASSERT_TRUE(Eventually([&] { return peer->ConnectionCount() == 2; }));
}

// An unanswered router ping ends the session with reason 11 after 6 s; the
// client connects again a second after the end.
TEST_F(KeepAliveClientPeerTest, AnUnansweredRouterPingEndsTheSession) {
  KeepAlivePeer::Options options;
  options.pingAnswer = KeepAlivePeer::PingAnswer::Silent;
  Start(options);
  ASSERT_TRUE(Eventually([&] { return peer->PingCount() == 1; }));
  ASSERT_TRUE(Eventually([&] { return client->GetState() == 4; }));
  const std::size_t oneSecondWaits = OneSecondWaits();
  Advance(6);
  ASSERT_TRUE(Eventually([&] {
    return log.Contains(L"::HandleRouterPingTimedOut(): Router ping timed out. ClientID 1234567. Ending session!", 400);
  }));
  ASSERT_TRUE(Eventually([&] { return !DeviceFrames(*peer, 1, KeepAlivePeer::kEndSession).empty(); }));
  EXPECT_EQ(peers::WireHex(DeviceFrames(*peer, 1, KeepAlivePeer::kEndSession)[0].body), "04 00 0B 00");
  ASSERT_TRUE(Eventually([&] { return client->GetState() == 5; })) << client->GetState();
  ASSERT_TRUE(Eventually([&] { return OneSecondWaits() > oneSecondWaits; }));
  Advance(1);
  ASSERT_TRUE(Eventually([&] { return peer->ConnectionCount() == 2; }));
}

// On the keep-alive connection a router command for an unknown ID is refused
// with a NoRoute from the own ID, and a command routed to a client without
// keep-alive connection is answered with the no-route buddy command.
TEST_F(KeepAliveClientPeerTest, RefusesWhatItCannotRoute) {
  Start({});
  ASSERT_TRUE(Eventually([&] { return client->GetState() == 4; }));
  peer->SendRouterCommand(0, 1, 99, 12345, peers::WireBCommand(5, 3).Serialize(), 4 | 8);
  peer->SendRouteCmdToClient(0, 555, 0x21, {0xAA, 0xBB});
  std::optional<peers::WireBCommand> noRoute;
  std::optional<peers::WireRouterHeader> header;
  ASSERT_TRUE(Eventually([&] {
    for (const FrameRecord& frame : DeviceFrames(*peer, 1, KeepAlivePeer::kRouterCmd)) {
      header = peers::WireRouterHeader::Read(frame.body);
      if (header && header->target == 99)
        noRoute = peers::WireBCommand::Parse(frame.body.data() + 24, frame.body.size() - 24);
    }
    return noRoute.has_value();
  })) << peer->Log()->Dump();
  EXPECT_EQ(header->sender, static_cast<std::uint32_t>(kOwnId));
  EXPECT_EQ(header->kind, 1);
  EXPECT_EQ(noRoute->Class(), 11);
  EXPECT_EQ(noRoute->type, 2);
  EXPECT_EQ(noRoute->GetUInt(2), 12345u);
  EXPECT_TRUE(log.Contains(L"::HandleRelayRCmdNoRoutesSendNoRoute(): TargetID 12345 not found, SenderID: 99", 70));

  std::optional<peers::WireBCommand> answer;
  ASSERT_TRUE(Eventually([&] {
    for (const FrameRecord& frame : DeviceFrames(*peer, 1, KeepAlivePeer::kBuddy)) {
      if (frame.body.size() > 24 && frame.body[0] == 1)
        answer = peers::WireBCommand::Parse(frame.body.data() + 24, frame.body.size() - 24);
    }
    return answer.has_value();
  }));
  const FrameRecord buddy = [&] {
    for (const FrameRecord& frame : DeviceFrames(*peer, 1, KeepAlivePeer::kBuddy))
      if (frame.body[0] == 1) return frame;
    return FrameRecord();
  }();
  EXPECT_EQ(peers::WireHex(peers::WireBytesT(buddy.body.begin(), buddy.body.begin() + 12)),
            "01 00 00 00 87 D6 12 00 32 79 06 00");
  EXPECT_EQ(answer->type, 34);
  EXPECT_EQ(answer->GetUInt(1), static_cast<std::uint32_t>(kOwnId));
  EXPECT_EQ(answer->GetUInt(2), 555u);
  EXPECT_EQ(answer->params[3], peers::WireBytesT{0x21});
  EXPECT_EQ(answer->params[4], (peers::WireBytesT{0xAA, 0xBB}));
  EXPECT_TRUE(peer->Problems().empty()) << peer->Log()->Dump();
}

}  // namespace

}  // namespace oxtest::keep_alive_client_peer_test
