#pragma once
// The network start's share of the keep-alive client, done for a test under
// its own OX_HOME: the published machine settings (the master peer as
// "Gatewayname", TCP only), client settings, a machine identifier, the master
// encryption with the test master's keys, a proxy configuration, the buddy
// session key, the keep-alive client with its channel and the handler's
// services, online state 1. A master peer listens on 127.A.B.1:5938 and a
// keep-alive peer on 127.A.B.4:5938 (named in the login answer); further
// keep-alive peers on 127.A.B.5 and up when the test asks for them. Timers
// run on the test's manual clock.

#include <boost/date_time/posix_time/posix_time.hpp>

#include "core/runtime/BasicIOService.h"
#include "core/runtime/CLogging.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/OwnWendrakeID.h"
#include "encryption/crypto/CEncryption.h"
#include "core/settings/IMachineSettingsServices.h"
#include "network/connectivity/CProxyConfiguration.h"
#include "network/keepalive/CKeepAliveChannelClient.h"
#include "network/keepalive/CKeepAliveClientClient.h"
#include "network/keepalive/CProcessCommandHandlerKeepAliveClient.h"
#include "network/keepalive/CSendCommandToMaster.h"
#include "network/keepalive/KeepAliveNetworkStart.h"
#include "tests/peers/keepalive/KeepAlivePeer.h"
#include "tests/peers/master/MasterPeerFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/session/CProcessCommandHandlerMasterConnect.h"
#include "transport/keepalive/CRouterCommandHandlerRelay.h"
#include "transport/keepalive/CRouterCommandHandlerSend.h"
#include "transport/session/RemoteSessionFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace oxtest::keepaliveharness {

// The GUI side of the command channel: what the handler sends it.
class RecordingHub final : public oxnetwork::IInterProcessHub {
 public:
  void SendCommand(const std::shared_ptr<oxhelper::BCommand>& command, std::uint32_t mask,
                   std::int32_t session) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({*command, mask, session});
  }
  void UpdateOnlineState() override {}
  struct Sent {
    oxhelper::BCommand command;
    std::uint32_t mask = 0;
    std::int32_t session = 0;
  };
  std::vector<Sent> Commands() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
};

// A log file that is only a path: the handler reads the file back itself.
class PathOnlyLogFile final : public oxhelper::LogFile {
 public:
  bool Open(const std::wstring&) override { return true; }
  bool Write(const std::wstring&) override { return true; }
  std::int64_t Tell() override { return -1; }
  void Close() override {}
};

struct PassiveSessionRecord {
  oxhelper::tRequestConnect route;
  std::uint32_t local = 0;
  std::uint32_t remote = 0;
  oxhelper::IBuddy::tSmartAccess access;
  std::uint32_t actionId = 0;
  std::string dnsName;
};

class KeepAliveHarness : public mastertest::MasterPeerFixture {
 protected:
  static constexpr std::uint8_t kKeepAliveHost = 4;

  void SetUp() override {
    oxhelper::SetLogLevel(0);
    mastertest::MasterPeerFixture::SetUp();
    if (HasFatalFailure()) return;
    oxasiolib::InstallRouterCommandHandlerRelayFactory();
    oxasiolib::InstallRouterCommandHandlerSendFactory();
    oxasiolib::SetAsioStatistics(statistics);
    SetSetting(oxhelper::GlobalSettingsKeys::UseTestMasterKeys, true);
    oxclientbase::SetClientSettingsInstance(clientSettings);
    oxhelper::CEncryption::GeneratePrivateKeys();
    oxasiolib::CProcessCommandHandlerMasterConnect::InitializeEncryption();
    oxnetwork::SetCurrentProxyConfiguration(std::make_shared<oxnetwork::CProxyConfiguration>(published.settings));
    for (std::size_t i = 0; i < buddyKey.size(); ++i) buddyKey[i] = static_cast<std::uint8_t>(0x40 + 3 * i);
    oxnetwork::CSendCommandToMaster::SetBuddySessionKey(buddyKey);

    services = oxnetwork::RegisterKeepAliveHandlerServices(hub, [this](const oxhelper::tRequestConnect& route, std::uint32_t local,
                                            std::uint32_t remote, const oxhelper::IBuddy::tSmartAccess& access,
                                            const oxhelper::ByteArrayTuple&, const oxhelper::ByteArrayTuple&,
                                            std::uint32_t, std::int32_t, std::uint32_t actionId,
                                            const std::string& dnsName) {
      std::lock_guard lock(passiveMutex);
      passive.push_back({route, local, remote, access, actionId, dnsName});
    }, nullptr);

    keepAlive = MakeKeepAlivePeer(kKeepAliveHost);
    ASSERT_TRUE(keepAlive->Listening()) << "cannot listen on 5938 of 127.x.y.4";
    peer->SetKeepAliveEndpoint(keepAlive->Endpoint().address().to_string() + ":5938");
    // The device is on a custom server (the peer): the login's gateway is kept.
    peer->SetGatewayName(peer->Host());
  }

  void TearDown() override {
    oxnetwork::ReleaseKeepAliveClient();
    client.reset();
    // Connections still on their way must not outlive the test's statics;
    // the next test of this process gets a service of its own.
    oxhelper::ResetIOServiceForTesting();
    keepAlive.reset();
    alternatives.clear();
    oxnetwork::SetKeepAliveHandlerServices(nullptr);
    oxnetwork::CSendCommandToMaster::SetBuddySessionKey(std::nullopt);
    oxnetwork::SetCurrentProxyConfiguration(nullptr);
    oxasiolib::CProcessCommandHandlerMasterConnect::ReleaseEncryption();
    oxclientbase::SetClientSettingsInstance(nullptr);
    oxasiolib::CRouterCommandHandlerRelayFactory::SetFactory({});
    oxasiolib::SetRouterCommandHandlerSendFactory(nullptr);
    oxasiolib::SetAsioStatistics(nullptr);
    oxasiolib::RemoteSessionFactory::SetHook({});
    mastertest::MasterPeerFixture::TearDown();
  }

  std::unique_ptr<peers::KeepAlivePeer> MakeKeepAlivePeer(std::uint8_t host) {
    peers::KeepAlivePeer::Options options;
    options.host = host;
    options.port = 5938;
    options.clientId = 1000 + host;
    return std::make_unique<peers::KeepAlivePeer>(block, options);
  }

  // Further keep-alive peers that the login answer lists.
  void AddAlternatives(std::size_t count) {
    std::vector<std::string> hosts;
    for (std::size_t i = 0; i < count; ++i) {
      alternatives.push_back(MakeKeepAlivePeer(static_cast<std::uint8_t>(kKeepAliveHost + 1 + i)));
      ASSERT_TRUE(alternatives.back()->Listening());
      hosts.push_back(alternatives.back()->Endpoint().address().to_string());
    }
    peer->SetAlternativeKeepAliveServers(hosts);
  }

  // Makes the client as the network start does and starts it.
  void StartClient(oxnetwork::KeepAliveClientClientCollaborators collaborators = {}) {
    if (!collaborators.onlineState) collaborators.onlineState = [] { return 1; };
    // What the command channel tells the client side of a new device ID.
    if (!collaborators.clientIdChanged) {
      collaborators.clientIdChanged = [settings = clientSettings] {
        settings->SetProperty(oxhelper::GlobalSettingsKeys::ClientID,
                              SettingsValue(static_cast<std::int32_t>(oxhelper::GetOwnWendrakeID())), false,
                              oxhelper::ChangedByLogic);
      };
    }
    client = oxnetwork::CreateKeepAliveClient(std::move(collaborators));
    client->StartKeepAlive();
  }

  // The device's keep-alive channel stands on the index-th connection of the peer.
  bool Online(peers::KeepAlivePeer& ka, std::size_t index = 0) {
    return ka.WaitForConnection(index) != nullptr &&
           Eventually([&] { return ka.DeviceId(index) != 0 && (client->GetState() == 3 || client->GetState() == 4); });
  }

  // The device's log lines, for failure messages.
  std::string DeviceLog() const {
    std::string out;
    for (const auto& [level, text] : log.Lines()) out += std::to_string(level) + " " + oxhelper::WString2Utf8(text, true) + "\n";
    return out;
  }

  // Waits while the client waits to reconnect, moving the clock by a second
  // at a time (no channel stands meanwhile, so no other wait runs out).
  bool ReconnectAfterLoss() {
    if (!Eventually([&] { return client->GetState() == 5; })) return false;
    return Eventually([&] {
      if (client->GetState() != 5) return true;
      clock->Advance(boost::posix_time::seconds(1));
      return false;
    });
  }

  // How many waits of this length were armed so far.
  std::size_t ArmedWaits(const boost::posix_time::time_duration& delay) const {
    std::size_t count = 0;
    for (const auto& requested : clock->RequestedDelays()) count += requested == delay ? 1 : 0;
    return count;
  }
  // Moves the clock by `delay` once more than `before` waits of that length were armed.
  bool AdvanceWhenArmedAfter(const boost::posix_time::time_duration& delay, std::size_t before) {
    if (!Eventually([&] { return ArmedWaits(delay) > before; })) return false;
    clock->Advance(delay);
    return true;
  }

  std::size_t MasterRequests(const std::string& function) const {
    std::size_t count = 0;
    for (const auto& request : peer->Requests()) count += request.parameters.at("f") == function ? 1 : 0;
    return count;
  }

  std::vector<PassiveSessionRecord> Passive() {
    std::lock_guard lock(passiveMutex);
    return passive;
  }

  std::shared_ptr<oxasiolib::CAsioStatistics> statistics = std::make_shared<oxasiolib::CAsioStatistics>();
  std::shared_ptr<oxclientbase::ClientSettings> clientSettings = std::make_shared<oxclientbase::ClientSettings>(
      oxhelper::PropertyFlags{1, 0}, oxclientbase::ClientSettings::ConverterList{}, 0);
  std::shared_ptr<RecordingHub> hub = std::make_shared<RecordingHub>();
  std::shared_ptr<oxnetwork::KeepAliveHandlerServices> services;
  oxhelper::SessionKey buddyKey{};
  std::unique_ptr<peers::KeepAlivePeer> keepAlive;
  std::vector<std::unique_ptr<peers::KeepAlivePeer>> alternatives;
  std::shared_ptr<oxnetwork::CKeepAliveClientClient> client;
  std::mutex passiveMutex;
  std::vector<PassiveSessionRecord> passive;
  LogCapture log;
};

}  // namespace oxtest::keepaliveharness
