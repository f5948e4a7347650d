#pragma once
// A keep-alive channel to a keep-alive test peer and the router clock started
// over it once the device is logged in: for tests of what runs on router time
// against the peer's services.
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "network/keepalive/IKeepAliveClient.h"
#include "network/startup/OXRouterClock.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "tests/peers/keepalive/KeepAlivePeer.h"
#include "tests/transport/keepalive/KeepAliveTestSupport.h"
#include "tests/transport/keepalive/TestKeepAliveClient.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/keepalive/CRouterCommandHandlerRelay.h"
#include "transport/keepalive/CRouterCommandHandlerSend.h"
#include "transport/session/RemoteSession.h"
#include "transport/session/RemoteSessionFactory.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace oxtest::routerclockpeer {

// The network side's keep-alive client over a test client's channel.
class KeepAliveClientOverPeer final : public oxnetwork::IKeepAliveClient {
 public:
  explicit KeepAliveClientOverPeer(std::shared_ptr<oxasiolib::KeepAliveSession> session)
      : session_(std::move(session)) {}
  std::shared_ptr<oxasiolib::KeepAliveSession> GetKeepAliveSession() override { return session_; }

 private:
  std::shared_ptr<oxasiolib::KeepAliveSession> session_;
};

class RouterClockPeerFixture : public ::testing::Test {
 protected:
  static constexpr std::int32_t kOwnId = 424243;

  RouterClockPeerFixture() {
    timers->InstallAsDefault();
    oxasiolib::RemoteSession::InstallFactoryHook();
    oxasiolib::InstallRouterCommandHandlerRelayFactory();
    oxasiolib::InstallRouterCommandHandlerSendFactory();
    oxasiolib::SetAsioStatistics(statistics);
    settings->SetProperty(oxhelper::GlobalSettingsKeys::ClientID, kOwnId, false, oxhelper::ChangedByLogic);
    // The router-command relay knows the own ID (and so delivers the answer) from these settings.
    oxclientbase::SetClientSettingsInstance(settings);
  }
  ~RouterClockPeerFixture() override {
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

  // The peer listens with its time service; services of its own may be added
  // before Connect.
  void StartPeer(peers::KeepAlivePeer::TimeService service) {
    peer = std::make_unique<peers::KeepAlivePeer>(block, peers::KeepAlivePeer::Options{});
    ASSERT_TRUE(peer->Listening());
    peer->SetTimeService(std::move(service));
  }

  // The keep-alive channel to the peer is up; the clock runs and the device is logged in.
  void Connect(std::shared_ptr<oxclientbase::IDurationTimer> durationClock = nullptr) {
    const std::string host = peer->Endpoint().address().to_string();
    client = std::make_shared<keepalivetest::TestKeepAliveClient>(std::wstring(host.begin(), host.end()),
                                                                  peer->Endpoint().port());
    oxnetwork::SetKeepAliveClient(std::make_shared<KeepAliveClientOverPeer>(client));
    client->StartKeepAlive();
    ASSERT_TRUE(Eventually([&] { return client->GetState() == 4; })) << peer->Log()->Dump();
    oxnetwork::OXRouterClock::Collaborators collaborators;
    collaborators.settings = settings;
    if (durationClock) collaborators.durationClock = std::move(durationClock);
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
  std::unique_ptr<peers::KeepAlivePeer> peer;
  std::shared_ptr<keepalivetest::TestKeepAliveClient> client;
  std::shared_ptr<oxnetwork::OXRouterClock> clock;
  oxtest::LogCapture log;
};

}  // namespace oxtest::routerclockpeer
