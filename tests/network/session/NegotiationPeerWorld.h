#pragma once
// The device logged in at a keep-alive test peer with its certificate service
// and router time, its machine certificate of the test PKI on the process's
// secure network, and two sessions of the device crossed with each other
// (what one sends the other's receiver gets, on its strand): the world in
// which two second-version negotiations run the real handshake. For the peer
// test and the benchmark.
//
// The sessions' strands are on the process's I/O service, which outlives
// every world: the process-wide secure network may keep a negotiation's
// transport.
//
// The process's secure-network stack is made once, from the services set
// then, by whichever secure network comes first: any earlier test that made
// a negotiation, an IPC adapter or a facade leaves one made from its own
// services (no router clock, another keep-alive channel), in which this
// world's handshake would stop after the router time. So a world forgets the
// stack at its start and at its end, and its own stack is made from its
// services.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "core/runtime/BasicIOService.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "network/keepalive/IKeepAliveClient.h"
#include "network/session/NegotiateEncryptionV2.h"
#include "network/session/SecureNetwork.h"
#include "network/session/SecureNetworkPlattform.h"
#include "network/session/SecureNetworkStack.h"
#include "network/startup/OXRouterClock.h"
#include "tests/network/session/NegotiationTestWorld.h"
#include "tests/network/startup/RouterClockPeerFixture.h"
#include "tests/peers/certs/TestPki.h"
#include "tests/peers/keepalive/CertificateService.h"
#include "tests/peers/keepalive/KeepAlivePeer.h"
#include "tests/peers/master/NetworkSettingsFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/ManualClock.h"
#include "tests/transport/keepalive/TestKeepAliveClient.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/keepalive/CRouterCommandHandlerRelay.h"
#include "transport/keepalive/CRouterCommandHandlerSend.h"
#include "transport/session/RemoteSession.h"
#include "transport/session/RemoteSessionFactory.h"

namespace oxtest::negotiationtest {

// The router clock's local ticks stand still, so router time is the answer's time.
class StillDurationClock final : public oxclientbase::IDurationTimer {
 public:
  std::uint64_t Now() override { return 1000; }
  std::uint64_t InvertedNow() override { return ~std::uint64_t{1000}; }
};

// The world's stack reaches the world's timers, router clock and keep-alive
// channel through this slot, which holds them weakly: a stack forgotten at the
// world's end (kept allocated for the facades that may still reach it) holds
// none of them, and finds none once the world is gone.
class CurrentPeerWorld {
 public:
  static CurrentPeerWorld& Get() {
    static CurrentPeerWorld* slot = new CurrentPeerWorld();
    return *slot;
  }
  void Set(const std::shared_ptr<ManualClock>& timers, const std::shared_ptr<oxnetwork::OXRouterClock>& clock,
           const std::shared_ptr<keepalivetest::TestKeepAliveClient>& client) {
    std::lock_guard lock(m_mutex);
    m_timers = timers;
    m_clock = clock;
    m_client = client;
  }
  // The services that find the current world's parts.
  static oxnetwork::SecureNetworkServices Services() {
    oxnetwork::SecureNetworkServices services;
    services.timers = [](boost::asio::io_context& io) -> std::unique_ptr<oxhelper::IDeadlineTimer> {
      if (const auto timers = Get().Timers()) return timers->Factory()(io);
      return oxhelper::MakeAsioDeadlineTimer(io);
    };
    services.routerClock = []() -> std::shared_ptr<oxnetwork::IOXClock> { return Get().Clock(); };
    services.keepAliveSession = []() -> std::shared_ptr<oxasiolib::KeepAliveSession> { return Get().Client(); };
    return services;
  }

 private:
  std::shared_ptr<ManualClock> Timers() {
    std::lock_guard lock(m_mutex);
    return m_timers.lock();
  }
  std::shared_ptr<oxnetwork::OXRouterClock> Clock() {
    std::lock_guard lock(m_mutex);
    return m_clock.lock();
  }
  std::shared_ptr<keepalivetest::TestKeepAliveClient> Client() {
    std::lock_guard lock(m_mutex);
    return m_client.lock();
  }

  std::mutex m_mutex;
  std::weak_ptr<ManualClock> m_timers;
  std::weak_ptr<oxnetwork::OXRouterClock> m_clock;
  std::weak_ptr<keepalivetest::TestKeepAliveClient> m_client;
};

struct PeerWorld {
  static constexpr std::int32_t kOwnId = 424243;
  static constexpr const char* kRouterTime = "20260102T030405";

  PeerWorld() {
    oxnetwork::ResetSecureNetworkForTesting();
    timers->InstallAsDefault();
    oxasiolib::RemoteSession::InstallFactoryHook();
    oxasiolib::InstallRouterCommandHandlerRelayFactory();
    oxasiolib::InstallRouterCommandHandlerSendFactory();
    oxasiolib::SetAsioStatistics(statistics);
    settings->SetProperty(oxhelper::GlobalSettingsKeys::ClientID, kOwnId, false, oxhelper::ChangedByLogic);
    settings->SetProperty(oxhelper::GlobalSettingsKeys::UseTestMasterKeys, true, false, oxhelper::ChangedByLogic);
    oxclientbase::SetClientSettingsInstance(settings);
    machine.Load();
  }
  ~PeerWorld() {
    // What comes next starts without this world's stack (its certificate,
    // proof and CA), its services and its parts.
    CurrentPeerWorld::Get().Set(nullptr, nullptr, nullptr);
    network.reset();
    oxnetwork::ResetSecureNetworkForTesting();
    oxnetwork::SetSecureNetworkServices({});
    clock.reset();
    oxnetwork::SetKeepAliveClient(nullptr);
    if (client) {
      client->StopKeepAlive();
      Eventually([&] { return client->GetState() == 6; });
    }
    service.reset();
    peer.reset();
    oxasiolib::RemoteSessionFactory::SetHook({});
    oxasiolib::CRouterCommandHandlerRelayFactory::SetFactory({});
    oxasiolib::SetRouterCommandHandlerSendFactory(nullptr);
    oxasiolib::SetAsioStatistics(nullptr);
    ManualClock::UninstallDefault();
    oxclientbase::SetClientSettingsInstance(nullptr);
  }

  // The peer, the keep-alive channel, the router time and the secure network
  // with the certificate; false when a step did not come.
  bool Start() {
    peer = std::make_unique<peers::KeepAlivePeer>(block, peers::KeepAlivePeer::Options{});
    peers::KeepAlivePeer::TimeService time;
    time.text = kRouterTime;
    peer->SetTimeService(time);
    peers::CertificateService::Options options;
    options.routerTime = kRouterTime;
    service = std::make_unique<peers::CertificateService>(*peer, std::move(options));
    const std::string host = peer->Endpoint().address().to_string();
    client = std::make_shared<keepalivetest::TestKeepAliveClient>(std::wstring(host.begin(), host.end()),
                                                                  peer->Endpoint().port());
    oxnetwork::SetKeepAliveClient(std::make_shared<routerclockpeer::KeepAliveClientOverPeer>(client));
    client->StartKeepAlive();
    if (!Eventually([&] { return client->GetState() == 4; })) return false;
    oxnetwork::OXRouterClock::Collaborators collaborators;
    collaborators.settings = settings;
    collaborators.durationClock = std::make_shared<StillDurationClock>();
    clock = oxnetwork::OXRouterClock::Create(std::move(collaborators));
    clock->Resume();
    settings->SetProperty(oxclientbase::ClientSettingsKeys::Is_Logged_In, true, false, oxhelper::ChangedByLogic);
    if (!Eventually([&] { return timers->PendingWaits() > 0; })) return false;
    timers->Advance(boost::posix_time::seconds(0));
    if (!Eventually([&] { return !clock->GetRouterTime().is_not_a_date_time(); })) return false;
    CurrentPeerWorld::Get().Set(timers, clock, client);
    oxnetwork::SecureNetworkServices services = CurrentPeerWorld::Services();
    services.clientSettings = settings;
    services.machineSettings = machine.settings;
    services.sessionIDs = [] { return std::vector<std::uint32_t>(); };
    oxnetwork::SetSecureNetworkServices(std::move(services));
    network = std::make_shared<oxnetwork::SecureNetwork>();
    std::static_pointer_cast<oxnetwork::SecureNetworkPlattform>(network->GetPlattform())
        ->SetCertificateData(TestPki::Get().MachineCertificate(kOwnId, {}, 0));
    return true;
  }

  boost::asio::io_context& io = oxhelper::GetIOService();
  peers::LoopbackBlock block;
  std::shared_ptr<ManualClock> timers = ManualClock::Create();
  std::shared_ptr<oxasiolib::CAsioStatistics> statistics = std::make_shared<oxasiolib::CAsioStatistics>();
  std::shared_ptr<oxclientbase::ClientSettings> settings = std::make_shared<oxclientbase::ClientSettings>(
      oxhelper::PropertyFlags{1, 0}, oxclientbase::ClientSettings::ConverterList{}, 0);
  networksettings::PublishedMachineSettings machine;
  std::unique_ptr<peers::KeepAlivePeer> peer;
  std::unique_ptr<peers::CertificateService> service;
  std::shared_ptr<keepalivetest::TestKeepAliveClient> client;
  std::shared_ptr<oxnetwork::OXRouterClock> clock;
  std::shared_ptr<oxnetwork::SecureNetwork> network;
};

// Hands what one end sends to the other end's receiver, on that end's strand.
class CrossedSender : public oxasiolib::IRemoteSender {
 public:
  void SendCommand(const oxhelper::CCommand& command, oxasiolib::SendHandler, oxasiolib::SendHandler,
                   oxhelper::CarrierType) override {
    std::function<void(const oxhelper::CCommand&)> hook;
    bool lost = false;
    {
      // The loss decision is taken under the lock: an end may send from more
      // than one thread, and a counting rule must see each command once.
      std::lock_guard lock(mutex);
      types.push_back(command.GetCommandType());
      hook = onSend;
      lost = drop && drop(command);
    }
    if (hook) hook(command);
    if (lost) return;
    boost::asio::post(to->remote->GetStrand(), [record = to->record, command]() {
      if (record->carrierCommandReceiver) record->carrierCommandReceiver->ReceiveCCommand(command);
    });
  }
  void DisconnectAndEndSession(std::uint32_t) override {}
  std::uint64_t GetId() const override { return 2; }

  std::vector<std::uint16_t> Types() {
    std::lock_guard lock(mutex);
    return types;
  }

  NegotiationEnd* to = nullptr;
  std::mutex mutex;
  std::vector<std::uint16_t> types;
  // Runs on the sending end's strand before the command leaves.
  std::function<void(const oxhelper::CCommand&)> onSend;
  // True: the command is lost on its way (on the sending end's strand).
  std::function<bool(const oxhelper::CCommand&)> drop;
};

// What the completion of one end heard (on that end's strand).
struct Heard {
  std::mutex mutex;
  std::vector<bool> results;
  oxnetwork::NegotiateEncryptionBase::Completion Completion() {
    return [this](bool established) {
      std::lock_guard lock(mutex);
      results.push_back(established);
    };
  }
  std::vector<bool> Results() {
    std::lock_guard lock(mutex);
    return results;
  }
};

// Two sessions of the device, crossed; each negotiator is made on its
// session's strand (the responder first) and let go there.
struct SessionPair {
  SessionPair(boost::asio::io_context& io, std::uint64_t firstId, std::uint32_t ownId)
      : io(io), requesterEnd(io, firstId, ownId), responderEnd(io, firstId + 1, ownId) {
    toResponder->to = &responderEnd;
    toRequester->to = &requesterEnd;
    requesterEnd.record->SetCurrentRemoteSender(toResponder);
    responderEnd.record->SetCurrentRemoteSender(toRequester);
  }
  ~SessionPair() { Release(); }

  void Negotiate(const oxnetwork::NegotiationEnvironment& environment) {
    boost::asio::post(responderEnd.remote->GetStrand(), [this, environment] {
      responder = oxnetwork::NegotiateEncryptionV2::Create(
          responderHeard.Completion(), responderEnd.record, oxnetwork::NegotiateEncryptionBase::kRoleResponder,
          responderEnd.remote->GetStrand(), environment);
    });
    boost::asio::post(requesterEnd.remote->GetStrand(), [this, environment] {
      requester = oxnetwork::NegotiateEncryptionV2::Create(
          requesterHeard.Completion(), requesterEnd.record, oxnetwork::NegotiateEncryptionBase::kRoleRequester,
          requesterEnd.remote->GetStrand(), environment);
      requester->Start();
    });
  }
  bool Done() { return !requesterHeard.Results().empty() && !responderHeard.Results().empty(); }
  // Lets both negotiators go on their strands and waits for it.
  void Release() {
    auto left = std::make_shared<std::atomic<int>>(2);
    boost::asio::post(requesterEnd.remote->GetStrand(), [this, left] {
      requester.reset();
      --*left;
    });
    boost::asio::post(responderEnd.remote->GetStrand(), [this, left] {
      responder.reset();
      --*left;
    });
    Eventually([&] { return left->load() == 0; });
  }

  boost::asio::io_context& io;
  NegotiationEnd requesterEnd;
  NegotiationEnd responderEnd;
  std::shared_ptr<CrossedSender> toResponder = std::make_shared<CrossedSender>();
  std::shared_ptr<CrossedSender> toRequester = std::make_shared<CrossedSender>();
  Heard requesterHeard;
  Heard responderHeard;
  std::shared_ptr<oxnetwork::NegotiateEncryptionV2> requester;
  std::shared_ptr<oxnetwork::NegotiateEncryptionV2> responder;
};

}  // namespace oxtest::negotiationtest
