#include "network/startup/OXRouterClock.h"

#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "network/keepalive/IKeepAliveClient.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "tests/peers/keepalive/KeepAlivePeer.h"
#include "tests/transport/KeepAliveTestSupport.h"
#include "tests/transport/TestKeepAliveClient.h"
#include "transport/CAsioStatistics.h"
#include "transport/CRouterCommandHandlerRelay.h"
#include "transport/CRouterCommandHandlerSend.h"
#include "transport/RemoteSession.h"
#include "transport/RemoteSessionFactory.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <memory>
#include <string>

namespace oxtest::ox_router_clock_peer_test {

namespace {

using keepalivetest::TestKeepAliveClient;
using peers::FrameDirection;
using peers::FrameRecord;
using peers::KeepAlivePeer;

constexpr std::int32_t kOwnId = 424243;

class KeepAliveClientOverPeer final : public oxnetwork::IKeepAliveClient {
 public:
  explicit KeepAliveClientOverPeer(std::shared_ptr<oxasiolib::KeepAliveSession> session)
      : session_(std::move(session)) {}
  std::shared_ptr<oxasiolib::KeepAliveSession> GetKeepAliveSession() override { return session_; }

 private:
  std::shared_ptr<oxasiolib::KeepAliveSession> session_;
};

class OXRouterClockPeerTest : public ::testing::Test {
 protected:
  OXRouterClockPeerTest() {
    timers->InstallAsDefault();
    oxasiolib::RemoteSession::InstallFactoryHook();
    oxasiolib::InstallRouterCommandHandlerRelayFactory();
    oxasiolib::InstallRouterCommandHandlerSendFactory();
    oxasiolib::SetAsioStatistics(statistics);
    settings->SetProperty(oxhelper::GlobalSettingsKeys::ClientID, kOwnId, false, oxhelper::ChangedByLogic);
    // The router-command relay knows the own ID (and so delivers the answer) from these settings.
    oxclientbase::SetClientSettingsInstance(settings);
  }
  ~OXRouterClockPeerTest() override {
    clock.reset();
    oxnetwork::SetKeepAliveClient(nullptr);
    if (client) {
      client->StopKeepAlive();
      Eventually([&] { return client->GetState() == 6; });
    }
    peer.reset();
    oxasiolib::RemoteSessionFactory::SetHook({});
    oxasiolib::CRouterCommandHandlerRelayFactory::SetFactory({});
    oxasiolib::SetRouterCommandHandlerSendFactory(nullptr);
    oxasiolib::SetAsioStatistics(nullptr);
    oxtest::ManualClock::UninstallDefault();
    oxclientbase::SetClientSettingsInstance(nullptr);
  }

  // The keep-alive channel to the peer is up; the clock runs and the device is logged in.
  void Start(KeepAlivePeer::TimeService service) {
    peer = std::make_unique<KeepAlivePeer>(block, KeepAlivePeer::Options{});
    ASSERT_TRUE(peer->Listening());
    peer->SetTimeService(std::move(service));
    const std::string host = peer->Endpoint().address().to_string();
    client = std::make_shared<TestKeepAliveClient>(std::wstring(host.begin(), host.end()), peer->Endpoint().port());
    oxnetwork::SetKeepAliveClient(std::make_shared<KeepAliveClientOverPeer>(client));
    client->StartKeepAlive();
    ASSERT_TRUE(Eventually([&] { return client->GetState() == 4; })) << peer->Log()->Dump();
    oxnetwork::OXRouterClock::Collaborators collaborators;
    collaborators.settings = settings;
    clock = oxnetwork::OXRouterClock::Create(std::move(collaborators));
    clock->Resume();
    settings->SetProperty(oxclientbase::ClientSettingsKeys::Is_Logged_In, true, false, oxhelper::ChangedByLogic);
    ASSERT_TRUE(Eventually([&] { return timers->PendingWaits() > 0; }));
    timers->Advance(boost::posix_time::seconds(0));
  }

  peers::LoopbackBlock block;
  std::shared_ptr<oxtest::ManualClock> timers = oxtest::ManualClock::Create();
  std::shared_ptr<oxasiolib::CAsioStatistics> statistics = std::make_shared<oxasiolib::CAsioStatistics>();
  std::shared_ptr<oxclientbase::ClientSettings> settings = std::make_shared<oxclientbase::ClientSettings>(
      oxhelper::PropertyFlags{1, 0}, oxclientbase::ClientSettings::ConverterList{}, 0);
  std::unique_ptr<KeepAlivePeer> peer;
  std::shared_ptr<TestKeepAliveClient> client;
  std::shared_ptr<oxnetwork::OXRouterClock> clock;
  oxtest::LogCapture log;
};

TEST_F(OXRouterClockPeerTest, TheRouterTimeServiceSetsTheClock) {
  Start({std::string("20170102T030405"), {}, 1, false});
  ASSERT_TRUE(Eventually([&] { return !clock->GetRouterTime().is_not_a_date_time(); })) << peer->Log()->Dump();
  EXPECT_GE(clock->GetRouterTime(), boost::posix_time::time_from_string("2017-01-02 03:04:05"));
  EXPECT_TRUE(log.Contains(L"OXRouterClock Schedule next request in 43200 seconds", 100));
  const auto commands = peer->RouterCommands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back().target, 15u);
  EXPECT_EQ(commands.back().sender, static_cast<std::uint32_t>(kOwnId));
  EXPECT_EQ(peers::WireHex(commands.back().payload), "03 01 FE 01 00 00 00 0B");
}

TEST_F(OXRouterClockPeerTest, ASilentTimeServiceEndsInTheAnswerTimeout) {
  Start({std::nullopt, {}, 1, true});
  ASSERT_TRUE(Eventually([&] { return !peer->RouterCommands().empty(); })) << peer->Log()->Dump();
  timers->Advance(boost::posix_time::seconds(12));
  ASSERT_TRUE(Eventually([&] { return log.Contains(L"OXRouterClock::ReceiveRouterTime() error: Timeout", 300); }));
  EXPECT_TRUE(Eventually([&] { return log.Contains(L"OXRouterClock Schedule next request in 10 seconds", 100); }));
  EXPECT_TRUE(clock->GetRouterTime().is_not_a_date_time());
}

}  // namespace

}  // namespace oxtest::ox_router_clock_peer_test
