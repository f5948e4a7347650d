// The session's encryption negotiation in memory, both versions, requester
// and responder of two sessions in one process, p50 and p95 per negotiation
// in milliseconds (the set-up goal is 100 ms).
//   V1: the requester's keys and request (RSA encryption and signature), the
//       responder's check and confirmation, the requester's confirmation.
//   V2: the secure-network handshake between the device's machine
//       certificate on both ends (the keep-alive peer gives the router time
//       and the certificate's proof once, before the measurement), carried in
//       114 between the two sessions' strands on one I/O thread.
// The V2 world (keep-alive peer, router clock, the process's secure-network
// stack) is made once per process: run repetitions as separate processes.
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "encryption/crypto/CEncryption.h"
#include "network/keepalive/IKeepAliveClient.h"
#include "network/session/NegotiateEncryptionV1.h"
#include "network/session/NegotiateEncryptionV2.h"
#include "network/session/SecureNetwork.h"
#include "network/session/SecureNetworkPlattform.h"
#include "network/session/SecureNetworkStack.h"
#include "network/startup/OXRouterClock.h"
#include "tests/network/session/NegotiationTestWorld.h"
#include "tests/peers/certs/TestPki.h"
#include "tests/peers/keepalive/CertificateService.h"
#include "tests/peers/keepalive/KeepAlivePeer.h"
#include "tests/peers/master/NetworkSettingsFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/ManualClock.h"
#include "tests/transport/keepalive/KeepAliveTestSupport.h"
#include "tests/transport/keepalive/TestKeepAliveClient.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/keepalive/CRouterCommandHandlerRelay.h"
#include "transport/keepalive/CRouterCommandHandlerSend.h"
#include "transport/session/RemoteSession.h"
#include "transport/session/RemoteSessionFactory.h"

#include <benchmark/benchmark.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using oxnetwork::NegotiateEncryptionBase;
using oxtest::negotiationtest::NegotiationEnd;

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

std::vector<std::uint8_t> OwnBlob(int selector) {
  std::vector<std::uint8_t> blob(oxhelper::CEncryption::kPublicKeyBlobLength + 16);
  std::uint32_t length = static_cast<std::uint32_t>(blob.size());
  oxhelper::CEncryption::ExportOwnPublicKey(selector, blob.data(), length);
  blob.resize(length);
  return blob;
}

void BM_NegotiationV1(benchmark::State& state) {
  oxhelper::CEncryption::GeneratePrivateKeys();
  const std::vector<std::uint8_t> publicBlob = OwnBlob(0);
  const std::vector<std::uint8_t> signatureBlob = OwnBlob(1);
  boost::asio::io_context io;
  oxnetwork::NegotiationEnvironment environment;
  environment.services = std::make_shared<oxtest::negotiationtest::RecordingNegotiationServices>();
  std::vector<double> milliseconds;
  for (auto _ : state) {
    state.PauseTiming();
    NegotiationEnd requesterEnd(io, 1, 2);
    NegotiationEnd responderEnd(io, 2, 1);
    requesterEnd.record->partnerPublicKey = oxhelper::CByteArrayWrapper(publicBlob.data(), publicBlob.size());
    responderEnd.record->partnerSignatureKey = oxhelper::CByteArrayWrapper(signatureBlob.data(), signatureBlob.size());
    oxtest::negotiationtest::Outcomes requesterOutcomes;
    oxtest::negotiationtest::Outcomes responderOutcomes;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto requester = oxnetwork::NegotiateEncryptionV1::Create(requesterOutcomes.Completion(), *requesterEnd.record,
                                                              NegotiateEncryptionBase::kRoleRequester,
                                                              requesterEnd.remote->GetStrand(), environment);
    auto responder = oxnetwork::NegotiateEncryptionV1::Create(responderOutcomes.Completion(), *responderEnd.record,
                                                              NegotiateEncryptionBase::kRoleResponder,
                                                              responderEnd.remote->GetStrand(), environment);
    requester->Start();
    for (const oxhelper::CCommand& command : requesterEnd.TakeSent()) {
      responderEnd.record->carrierCommandReceiver->ReceiveCCommand(command);
    }
    for (const oxhelper::CCommand& command : responderEnd.TakeSent()) {
      requesterEnd.record->carrierCommandReceiver->ReceiveCCommand(command);
    }
    milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (requesterOutcomes.results != std::vector<bool>{true} || responderOutcomes.results != std::vector<bool>{true}) {
      state.SkipWithError("the negotiation failed");
      break;
    }
  }
  state.counters["p50_ms"] = Percentile(milliseconds, 0.50);
  state.counters["p95_ms"] = Percentile(milliseconds, 0.95);
}
BENCHMARK(BM_NegotiationV1)->Iterations(100)->Unit(benchmark::kMillisecond);

// ---- V2 ---------------------------------------------------------------------------------------

constexpr std::int32_t kOwnId = 424243;
constexpr char kRouterTime[] = "20260102T030405";

class StillDurationClock final : public oxclientbase::IDurationTimer {
 public:
  std::uint64_t Now() override { return 1000; }
  std::uint64_t InvertedNow() override { return ~std::uint64_t{1000}; }
};

class KeepAliveClientOverPeer final : public oxnetwork::IKeepAliveClient {
 public:
  explicit KeepAliveClientOverPeer(std::shared_ptr<oxasiolib::KeepAliveSession> session)
      : session_(std::move(session)) {}
  std::shared_ptr<oxasiolib::KeepAliveSession> GetKeepAliveSession() override { return session_; }

 private:
  std::shared_ptr<oxasiolib::KeepAliveSession> session_;
};

// Hands a command to the other end's receiver on that end's strand.
class CrossedSender : public oxasiolib::IRemoteSender {
 public:
  void SendCommand(const oxhelper::CCommand& command, oxasiolib::SendHandler, oxasiolib::SendHandler,
                   oxhelper::CarrierType) override {
    boost::asio::post(to->remote->GetStrand(), [record = to->record, command]() {
      if (record->carrierCommandReceiver) record->carrierCommandReceiver->ReceiveCCommand(command);
    });
  }
  void DisconnectAndEndSession(std::uint32_t) override {}
  std::uint64_t GetId() const override { return 3; }
  NegotiationEnd* to = nullptr;
};

// The device logged in at a keep-alive peer with its certificate service;
// the machine certificate of the test PKI.
struct V2World {
  V2World() {
    timers->InstallAsDefault();
    oxasiolib::RemoteSession::InstallFactoryHook();
    oxasiolib::InstallRouterCommandHandlerRelayFactory();
    oxasiolib::InstallRouterCommandHandlerSendFactory();
    oxasiolib::SetAsioStatistics(statistics);
    settings->SetProperty(oxhelper::GlobalSettingsKeys::ClientID, kOwnId, false, oxhelper::ChangedByLogic);
    settings->SetProperty(oxhelper::GlobalSettingsKeys::UseTestMasterKeys, true, false, oxhelper::ChangedByLogic);
    oxclientbase::SetClientSettingsInstance(settings);
    machine.Load();
    peer = std::make_unique<oxtest::peers::KeepAlivePeer>(block, oxtest::peers::KeepAlivePeer::Options{});
    oxtest::peers::KeepAlivePeer::TimeService time;
    time.text = kRouterTime;
    peer->SetTimeService(time);
    oxtest::peers::CertificateService::Options options;
    options.routerTime = kRouterTime;
    service = std::make_unique<oxtest::peers::CertificateService>(*peer, std::move(options));
    const std::string host = peer->Endpoint().address().to_string();
    client = std::make_shared<oxtest::keepalivetest::TestKeepAliveClient>(std::wstring(host.begin(), host.end()),
                                                                          peer->Endpoint().port());
    oxnetwork::SetKeepAliveClient(std::make_shared<KeepAliveClientOverPeer>(client));
    client->StartKeepAlive();
    ready = oxtest::Eventually([&] { return client->GetState() == 4; });
    oxnetwork::OXRouterClock::Collaborators collaborators;
    collaborators.settings = settings;
    collaborators.durationClock = std::make_shared<StillDurationClock>();
    clock = oxnetwork::OXRouterClock::Create(std::move(collaborators));
    clock->Resume();
    settings->SetProperty(oxclientbase::ClientSettingsKeys::Is_Logged_In, true, false, oxhelper::ChangedByLogic);
    ready = ready && oxtest::Eventually([&] { return timers->PendingWaits() > 0; });
    timers->Advance(boost::posix_time::seconds(0));
    ready = ready && oxtest::Eventually([&] { return !clock->GetRouterTime().is_not_a_date_time(); });
    oxnetwork::SecureNetworkServices services;
    services.clientSettings = settings;
    services.machineSettings = machine.settings;
    services.sessionIDs = [] { return std::vector<std::uint32_t>(); };
    services.routerClock = [c = clock]() -> std::shared_ptr<oxnetwork::IOXClock> { return c; };
    services.keepAliveSession = [c = client]() -> std::shared_ptr<oxasiolib::KeepAliveSession> { return c; };
    oxnetwork::SetSecureNetworkServices(std::move(services));
    network = std::make_shared<oxnetwork::SecureNetwork>();
    std::static_pointer_cast<oxnetwork::SecureNetworkPlattform>(network->GetPlattform())
        ->SetCertificateData(oxtest::TestPki::Get().MachineCertificate(kOwnId, {}, 0));
    runner = std::thread([this] { io.run(); });
  }
  ~V2World() {
    work.reset();
    io.stop();
    if (runner.joinable()) runner.join();
    network.reset();
    clock.reset();
    oxnetwork::SetKeepAliveClient(nullptr);
    client->StopKeepAlive();
    oxtest::Eventually([&] { return client->GetState() == 6; });
    service.reset();
    peer.reset();
    oxasiolib::RemoteSessionFactory::SetHook({});
    oxasiolib::CRouterCommandHandlerRelayFactory::SetFactory({});
    oxasiolib::SetRouterCommandHandlerSendFactory(nullptr);
    oxasiolib::SetAsioStatistics(nullptr);
    oxtest::ManualClock::UninstallDefault();
    oxclientbase::SetClientSettingsInstance(nullptr);
  }

  oxtest::peers::LoopbackBlock block;
  std::shared_ptr<oxtest::ManualClock> timers = oxtest::ManualClock::Create();
  std::shared_ptr<oxasiolib::CAsioStatistics> statistics = std::make_shared<oxasiolib::CAsioStatistics>();
  std::shared_ptr<oxclientbase::ClientSettings> settings = std::make_shared<oxclientbase::ClientSettings>(
      oxhelper::PropertyFlags{1, 0}, oxclientbase::ClientSettings::ConverterList{}, 0);
  oxtest::networksettings::PublishedMachineSettings machine;
  std::unique_ptr<oxtest::peers::KeepAlivePeer> peer;
  std::unique_ptr<oxtest::peers::CertificateService> service;
  std::shared_ptr<oxtest::keepalivetest::TestKeepAliveClient> client;
  std::shared_ptr<oxnetwork::OXRouterClock> clock;
  std::shared_ptr<oxnetwork::SecureNetwork> network;
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{io.get_executor()};
  std::thread runner;
  bool ready = false;
};

struct Done {
  std::mutex mutex;
  std::vector<bool> results;
  NegotiateEncryptionBase::Completion Completion() {
    return [this](bool established) {
      std::lock_guard lock(mutex);
      results.push_back(established);
    };
  }
  std::size_t Count() {
    std::lock_guard lock(mutex);
    return results.size();
  }
};

void BM_NegotiationV2(benchmark::State& state) {
  V2World world;
  if (!world.ready) {
    state.SkipWithError("the keep-alive peer gave no router time");
    return;
  }
  const oxnetwork::NegotiationEnvironment environment = oxnetwork::CompleteNegotiationEnvironment({});
  std::vector<double> milliseconds;
  std::uint64_t id = 10;
  for (auto _ : state) {
    state.PauseTiming();
    auto requesterEnd = std::make_unique<NegotiationEnd>(world.io, ++id, kOwnId);
    auto responderEnd = std::make_unique<NegotiationEnd>(world.io, ++id, kOwnId);
    auto toResponder = std::make_shared<CrossedSender>();
    auto toRequester = std::make_shared<CrossedSender>();
    toResponder->to = responderEnd.get();
    toRequester->to = requesterEnd.get();
    requesterEnd->record->SetCurrentRemoteSender(toResponder);
    responderEnd->record->SetCurrentRemoteSender(toRequester);
    Done done;
    std::shared_ptr<oxnetwork::NegotiateEncryptionV2> requester;
    std::shared_ptr<oxnetwork::NegotiateEncryptionV2> responder;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    boost::asio::post(responderEnd->remote->GetStrand(), [&] {
      responder = oxnetwork::NegotiateEncryptionV2::Create(done.Completion(), responderEnd->record,
                                                           NegotiateEncryptionBase::kRoleResponder,
                                                           responderEnd->remote->GetStrand(), environment);
    });
    boost::asio::post(requesterEnd->remote->GetStrand(), [&] {
      requester = oxnetwork::NegotiateEncryptionV2::Create(done.Completion(), requesterEnd->record,
                                                           NegotiateEncryptionBase::kRoleRequester,
                                                           requesterEnd->remote->GetStrand(), environment);
      requester->Start();
    });
    while (done.Count() < 2) std::this_thread::yield();
    milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    state.PauseTiming();
    {
      std::lock_guard lock(done.mutex);
      if (done.results != std::vector<bool>{true, true}) {
        state.SkipWithError("the negotiation failed");
        break;
      }
    }
    // Let go on the strands, where the negotiators live.
    std::atomic<bool> released{false};
    boost::asio::post(world.io, [&] {
      requester.reset();
      responder.reset();
      released = true;
    });
    while (!released) std::this_thread::yield();
    state.ResumeTiming();
  }
  state.counters["p50_ms"] = Percentile(milliseconds, 0.50);
  state.counters["p95_ms"] = Percentile(milliseconds, 0.95);
}
BENCHMARK(BM_NegotiationV2)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
