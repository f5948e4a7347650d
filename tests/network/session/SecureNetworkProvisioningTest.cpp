// The provisioning of the device's machine certificate against the keep-alive
// peer's certificate service. The process's secure network is made once, from
// the services set then, and what these tests check lives in it (the pending
// certificate request, the stop that one test makes, which answers every later
// request with false, and the platform's stored certificate and proof): each
// test starts from a stack of its own and forgets it at its end.
#include "network/session/SecureNetwork.h"

#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "encryption/certificates/CertificateMachine.h"
#include "encryption/certificates/CertificateValidator.h"
#include "encryption/certificates/CertificateVerifier.h"
#include "encryption/crypto/CryptoKey.h"
#include "network/keepalive/IKeepAliveClient.h"
#include "network/session/SecureNetworkPlattform.h"
#include "network/session/SecureNetworkStack.h"
#include "network/startup/OXRouterClock.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "tests/peers/certs/TestPki.h"
#include "tests/peers/keepalive/CertificateService.h"
#include "tests/peers/keepalive/KeepAlivePeer.h"
#include "tests/network/startup/RouterClockPeerFixture.h"
#include "tests/peers/master/NetworkSettingsFixture.h"
#include "tests/transport/keepalive/KeepAliveTestSupport.h"
#include "tests/transport/keepalive/TestKeepAliveClient.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/keepalive/CRouterCommandHandlerRelay.h"
#include "transport/keepalive/CRouterCommandHandlerSend.h"
#include "transport/session/RemoteSession.h"
#include "transport/session/RemoteSessionFactory.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::secure_network_provisioning_test {

namespace {

using keepalivetest::TestKeepAliveClient;
using peers::CertificateService;
using peers::FrameDirection;
using peers::FrameRecord;
using peers::KeepAlivePeer;

constexpr char kRouterTime[] = "20260102T030405";

// The router clock's local ticks stand still, so router time is the answer's time.
class StillDurationClock final : public oxclientbase::IDurationTimer {
 public:
  std::uint64_t Now() override { return 1000; }
  std::uint64_t InvertedNow() override { return ~std::uint64_t{1000}; }
};

// What a certificate-data callback received.
struct Answer {
  std::mutex mutex;
  bool called = false;
  oxencrypt::CertificateData data;
  oxhelper::CByteArrayWrapper proof;

  oxencrypt::ISecureNetwork::CertificateDataCallback Callback() {
    return [this](const oxencrypt::CertificateData& d, const oxhelper::CByteArrayWrapper& p) {
      std::lock_guard lock(mutex);
      called = true;
      data = d;
      proof = p;
    };
  }
  bool Called() {
    std::lock_guard lock(mutex);
    return called;
  }
};

oxhelper::CByteArrayWrapper StoredBytes(const oxhelper::ISettings& settings, const std::wstring& name) {
  return settings.GetByteArray(name);
}

std::vector<std::uint8_t> Bytes(const oxhelper::CByteArrayWrapper& bytes) {
  const std::uint8_t* data = bytes.GetBuffer().get();
  return data ? std::vector<std::uint8_t>(data, data + bytes.GetSize()) : std::vector<std::uint8_t>();
}

class SecureNetworkProvisioningTest : public routerclockpeer::RouterClockPeerFixture {
 protected:
  SecureNetworkProvisioningTest() {
    // The test deployment: its CA is signed by the built-in test root.
    oxnetwork::ResetSecureNetworkForTesting();
    settings->SetProperty(oxhelper::GlobalSettingsKeys::UseTestMasterKeys, true, false, oxhelper::ChangedByLogic);
    machine.Load();
  }
  ~SecureNetworkProvisioningTest() override {
    network.reset();
    oxnetwork::ResetSecureNetworkForTesting();
    oxnetwork::SetSecureNetworkServices({});
    service.reset();
  }

  // The keep-alive channel to the peer with its certificate service, the
  // router clock at the peer's time, and the device's secure network.
  void Start(CertificateService::Options options, std::vector<std::uint32_t> sessionIDs = {}) {
    KeepAlivePeer::TimeService time;
    time.text = kRouterTime;
    StartPeer(time);
    options.routerTime = kRouterTime;
    service = std::make_unique<CertificateService>(*peer, std::move(options));
    Connect(std::make_shared<StillDurationClock>());
    ASSERT_TRUE(Eventually([&] { return !clock->GetRouterTime().is_not_a_date_time(); })) << peer->Log()->Dump();

    oxnetwork::SecureNetworkServices services;
    services.clientSettings = settings;
    services.machineSettings = machine.settings;
    services.sessionIDs = [sessionIDs] { return sessionIDs; };
    services.routerClock = [c = clock]() -> std::shared_ptr<oxnetwork::IOXClock> { return c; };
    services.keepAliveSession = [c = client]() -> std::shared_ptr<oxasiolib::KeepAliveSession> { return c; };
    oxnetwork::SetSecureNetworkServices(std::move(services));
    network = std::make_shared<oxnetwork::SecureNetwork>();
  }

  std::shared_ptr<oxnetwork::SecureNetworkPlattform> Plattform() const {
    return std::static_pointer_cast<oxnetwork::SecureNetworkPlattform>(network->GetPlattform());
  }

  // The router commands the peer received for the certificate service.
  std::vector<std::vector<std::uint8_t>> ServiceFrames() const {
    std::vector<std::vector<std::uint8_t>> bodies;
    for (const FrameRecord& frame : peer->Log()->Frames(FrameDirection::In)) {
      if (frame.Type() == KeepAlivePeer::kRouterCmd && frame.body.size() > 24 && frame.body[8] == 14 &&
          frame.body[9] == 0 && frame.body[10] == 0 && frame.body[11] == 0)
        bodies.push_back(frame.body);
    }
    return bodies;
  }

  // A certificate of the test PKI for the own ID (and provider IDs) with its key.
  void StoreCertificate(std::uint32_t ownId, const std::vector<std::uint32_t>& providers) {
    const oxencrypt::CertificateData data = TestPki::Get().MachineCertificate(ownId, providers, 0);
    machine.settings->SetProperty(oxnetwork::MachineSettingsKeys::Certificate,
                                  SettingsValue(data.certificate.Serialize().ToByteArrayTuple()), false,
                                  oxhelper::ChangedByLogic);
    machine.settings->SetProperty(oxnetwork::MachineSettingsKeys::CertificateKey,
                                  SettingsValue(data.privateKey->ExportKey().ToByteArrayTuple()), false,
                                  oxhelper::ChangedByLogic);
  }

  networksettings::PublishedMachineSettings machine;
  std::unique_ptr<CertificateService> service;
  std::shared_ptr<oxnetwork::SecureNetwork> network;

  // The log's warnings and errors, for failure messages.
  std::string Problems() const {
    std::string text;
    for (const auto& [level, line] : log.Lines())
      if (level >= 200) text += std::to_string(level) + " " + std::string(line.begin(), line.end()) + "\n";
    return text;
  }
};

TEST_F(SecureNetworkProvisioningTest, AFirstCertificateIsSignedCheckedAndStored) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  // The key of an earlier certificate is kept (no key to generate here).
  Plattform()->SetCertificateData(oxencrypt::CertificateData(oxencrypt::Certificate(), TestPki::Get().MachineKey(0)));
  Answer answer;
  network->GetCertificateData(answer.Callback());
  ASSERT_TRUE(Eventually([&] { return service->Requests(13) == 1; })) << peer->Log()->Dump();

  // The signing request goes first; the device may already have sent the next one (15) after its answer.
  const auto frames = ServiceFrames();
  ASSERT_GE(frames.size(), 1u);
  const std::vector<std::uint8_t>& body = frames[0];
  const std::vector<std::uint8_t> head(body.begin(), body.begin() + 12);
  EXPECT_EQ(peers::WireHex(head), "18 00 01 00 33 79 06 00 0E 00 00 00");
  EXPECT_EQ(peers::WireHex(std::vector<std::uint8_t>(body.begin() + 18, body.begin() + 24)), "00 00 0F 00 00 00");
  EXPECT_EQ(peers::WireHex(std::vector<std::uint8_t>(body.begin() + 24, body.begin() + 27)), "0D 02 01");
  EXPECT_EQ(peers::WireHex(std::vector<std::uint8_t>(body.end() - 6, body.end())), "FE 01 00 00 00 0F");

  ASSERT_TRUE(Eventually([&] { return answer.Called(); })) << peer->Log()->Dump();
  EXPECT_EQ(service->Requests(13), 1u);
  EXPECT_EQ(service->Requests(15), 1u);
  std::lock_guard lock(answer.mutex);
  const oxencrypt::Certificate& certificate = answer.data.certificate;
  ASSERT_TRUE(certificate.IsValid()) << Problems();
  EXPECT_TRUE(oxencrypt::CertificateVerifier::Verify(
      certificate, TestPki::Get().CA(),
      std::make_shared<oxencrypt::CertificateValidatorMachine>(kOwnId, std::vector<std::uint32_t>())));
  EXPECT_FALSE(answer.proof.IsEmpty());
  EXPECT_EQ(Bytes(StoredBytes(*machine.settings, oxnetwork::MachineSettingsKeys::Certificate)),
            Bytes(certificate.Serialize()));
  EXPECT_EQ(Bytes(StoredBytes(*machine.settings, oxnetwork::MachineSettingsKeys::CertificateKey)),
            Bytes(TestPki::Get().MachineKey(0)->ExportKey()));
}

TEST_F(SecureNetworkProvisioningTest, WaitersShareOneCertificateRequestAndTheStopAnswersFalse) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  Plattform()->SetCertificateData(oxencrypt::CertificateData(oxencrypt::Certificate(), TestPki::Get().MachineKey(1)));
  std::atomic<int> trueAnswers{0};
  std::atomic<int> falseAnswers{0};
  const auto count = [&](bool obtained) { ++(obtained ? trueAnswers : falseAnswers); };
  network->RequestNewCertificate(count);
  network->RequestNewCertificate(count);
  ASSERT_TRUE(Eventually([&] { return trueAnswers.load() == 2; })) << peer->Log()->Dump();
  EXPECT_EQ(service->Requests(13), 1u);
  EXPECT_EQ(falseAnswers.load(), 0);

  // A valid certificate: at once, no request. After the stop: false at once.
  network->RequestNewCertificate(count);
  EXPECT_EQ(trueAnswers.load(), 3);
  network->Shutdown();
  network->RequestNewCertificate(count);
  EXPECT_EQ(falseAnswers.load(), 1);
  network->RequestNewCertificate({});
  EXPECT_TRUE(log.Contains(L"SecureNetwork::RequestNewCertificate: no callback", 400));
  EXPECT_EQ(service->Requests(13), 1u);
}

TEST_F(SecureNetworkProvisioningTest, ACertificateForOtherIDsIsDroppedAndRequestedAnew) {
  StoreCertificate(kOwnId + 1, {});
  ASSERT_NO_FATAL_FAILURE(Start({}));
  ASSERT_TRUE(Plattform()->GetCertificateData().certificate.IsValid());
  Answer answer;
  network->GetCertificateData(answer.Callback());
  ASSERT_TRUE(Eventually([&] { return answer.Called(); })) << peer->Log()->Dump();
  EXPECT_TRUE(log.Contains(
      L"SecureNetwork::CallbackWithCertificateDataInternal: requesting new certificate, wendrakeids changed", 100));
  EXPECT_EQ(service->Requests(13), 1u);
  std::lock_guard lock(answer.mutex);
  ASSERT_TRUE(answer.data.certificate.IsValid());
  EXPECT_EQ(oxencrypt::CertificateMachine(answer.data.certificate).GetWendrakeID().first,
            static_cast<std::uint32_t>(kOwnId));
  // The old key signs the new certificate.
  EXPECT_EQ(Bytes(answer.data.privateKey->ExportKey()), Bytes(TestPki::Get().MachineKey(0)->ExportKey()));
}

// A service that keeps signing certificates for an ID the device does not
// serve: the signed certificate is not the device's own, so it is refused and
// asked for once more, then the empty answer.
TEST_F(SecureNetworkProvisioningTest, ACertificateThatStillMissesAnIDEndsInTheEmptyAnswer) {
  CertificateService::Options options;
  options.signProviderIDs = std::vector<std::uint32_t>{888};
  ASSERT_NO_FATAL_FAILURE(Start(options, {static_cast<std::uint32_t>(kOwnId), 777}));
  Plattform()->SetCertificateData(oxencrypt::CertificateData(oxencrypt::Certificate(), TestPki::Get().MachineKey(0)));
  Answer answer;
  network->GetCertificateData(answer.Callback());
  ASSERT_TRUE(Eventually([&] { return answer.Called(); })) << peer->Log()->Dump();
  EXPECT_EQ(service->Requests(13), 2u);
  EXPECT_EQ(service->Requests(15), 0u);
  std::lock_guard lock(answer.mutex);
  EXPECT_FALSE(answer.data.certificate.IsValid());
  EXPECT_TRUE(answer.proof.IsEmpty());
  EXPECT_FALSE(Plattform()->GetCertificateData().certificate.IsValid()) << "a certificate for 888 was stored";
  EXPECT_TRUE(log.Contains(L"SecureNetworkImplementation::ReceivedNewCertificate(): Signed certificate does not match "
                           L"the key or the IDs sent",
                           300));
}

// The proof must hold 300 seconds past the router time.
TEST_F(SecureNetworkProvisioningTest, TheProofMustHoldThreeHundredSecondsPastTheRouterTime) {
  struct Case {
    const char* stored;                          // the stored proof's end, none: no proof
    boost::posix_time::time_duration answered;   // what the service's proofs hold
    std::size_t revocationChecks;
    bool answered_with_data;
  };
  const std::vector<Case> cases = {
      {"20260102T030905", boost::posix_time::hours(24), 0, true},
      {"20260102T030904", boost::posix_time::hours(24), 1, true},
      {nullptr, boost::posix_time::seconds(300), 1, true},
      // A service whose proofs never hold long enough: one check, then the empty answer.
      {nullptr, boost::posix_time::seconds(299), 1, false},
  };
  StoreCertificate(kOwnId, {});
  CertificateService::Options options;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  const oxencrypt::Certificate certificate = Plattform()->GetCertificateData().certificate;
  ASSERT_TRUE(certificate.IsValid()) << Problems();
  std::size_t checks = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "no proof");
    options.proofValidity = c.answered;
    service->SetOptions(options);
    Plattform()->SetCACertificate(TestPki::Get().CA());
    Plattform()->SetValidityProof(c.stored ? TestPki::Get().ValidityResult(certificate, c.stored)
                                           : oxhelper::CByteArrayWrapper());
    Answer answer;
    network->GetCertificateData(answer.Callback());
    ASSERT_TRUE(Eventually([&] { return answer.Called(); })) << peer->Log()->Dump();
    checks += c.revocationChecks;
    EXPECT_EQ(service->Requests(15), checks);
    std::lock_guard lock(answer.mutex);
    EXPECT_EQ(answer.data.certificate.IsValid(), c.answered_with_data);
    EXPECT_EQ(!answer.proof.IsEmpty(), c.answered_with_data);
  }
  EXPECT_TRUE(log.Contains(L"SecureNetwork::CallbackWithCertificateDataInternal: no validity proof for the "
                           L"certificate after a revocation check",
                           300));
  EXPECT_EQ(service->Requests(13), 0u);
}

TEST_F(SecureNetworkProvisioningTest, ASignErrorIsTriedOnceMoreThenAnsweredEmpty) {
  CertificateService::Options options;
  options.signStatus = 2;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  Plattform()->SetCertificateData(oxencrypt::CertificateData(oxencrypt::Certificate(), TestPki::Get().MachineKey(0)));
  Answer answer;
  network->GetCertificateData(answer.Callback());
  ASSERT_TRUE(Eventually([&] { return answer.Called(); })) << peer->Log()->Dump();
  EXPECT_EQ(service->Requests(13), 2u);
  EXPECT_EQ(service->Requests(15), 0u);
  std::lock_guard lock(answer.mutex);
  EXPECT_FALSE(answer.data.certificate.IsValid());
}

TEST_F(SecureNetworkProvisioningTest, AProofFromACANotSignedByTheRootIsNotUsed) {
  StoreCertificate(kOwnId, {});
  CertificateService::Options options;
  options.rogueCA = true;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  Answer answer;
  network->GetCertificateData(answer.Callback());
  ASSERT_TRUE(Eventually([&] { return answer.Called(); })) << peer->Log()->Dump();
  EXPECT_EQ(service->Requests(15), 1u);
  EXPECT_TRUE(log.Contains(
      L"SecureNetworkImplementation::ReceivedNewRevocationCheck: could not verify caCertificate with root cert!", 400));
  std::lock_guard lock(answer.mutex);
  EXPECT_FALSE(answer.data.certificate.IsValid());
  EXPECT_TRUE(Plattform()->GetValidityProof().IsEmpty());
}

// A stored certificate whose validity proof cannot be had (the answer's CA
// is not the root's; the proofs never hold long enough) would be checked
// again and again and never used: the next request asks for a new one, with
// the same key, which gets its proof.
TEST_F(SecureNetworkProvisioningTest, ACertificateWithoutAProofIsAskedForAgainNextTime) {
  struct Case {
    const char* name;
    bool rogueCA;
    boost::posix_time::time_duration proofValidity;
  };
  StoreCertificate(kOwnId, {});
  ASSERT_NO_FATAL_FAILURE(Start({}));
  const oxencrypt::CertificateData stored = Plattform()->GetCertificateData();
  ASSERT_TRUE(stored.certificate.IsValid()) << Problems();
  std::size_t requested = 0;
  for (const Case& c : {Case{"the proof's CA is not the root's", true, boost::posix_time::hours(24)},
                        Case{"the proofs never hold long enough", false, boost::posix_time::seconds(299)}}) {
    SCOPED_TRACE(c.name);
    Plattform()->SetCertificateData(stored);
    Plattform()->SetValidityProof(oxhelper::CByteArrayWrapper());
    CertificateService::Options options;
    options.rogueCA = c.rogueCA;
    options.proofValidity = c.proofValidity;
    service->SetOptions(options);
    Answer first;
    network->GetCertificateData(first.Callback());
    ASSERT_TRUE(Eventually([&] { return first.Called(); })) << peer->Log()->Dump();
    EXPECT_EQ(service->Requests(13), requested);
    EXPECT_FALSE(Plattform()->GetCertificateData().certificate.IsValid());
    EXPECT_TRUE(StoredBytes(*machine.settings, oxnetwork::MachineSettingsKeys::Certificate).IsEmpty());

    service->SetOptions(CertificateService::Options());
    Answer second;
    network->GetCertificateData(second.Callback());
    ASSERT_TRUE(Eventually([&] { return second.Called(); })) << peer->Log()->Dump();
    EXPECT_EQ(service->Requests(13), ++requested);
    std::lock_guard lock(second.mutex);
    ASSERT_TRUE(second.data.certificate.IsValid()) << Problems();
    EXPECT_FALSE(second.proof.IsEmpty());
    ASSERT_TRUE(second.data.privateKey);
    EXPECT_EQ(Bytes(second.data.privateKey->ExportKey()), Bytes(stored.privateKey->ExportKey()));
  }
}

TEST_F(SecureNetworkProvisioningTest, ARevokedCertificateIsAnsweredEmptyAndReplacedWithANewKeyNextTime) {
  StoreCertificate(kOwnId, {});
  CertificateService::Options options;
  options.revocationStatus = 2;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  Answer first;
  network->GetCertificateData(first.Callback());
  ASSERT_TRUE(Eventually([&] { return first.Called(); })) << peer->Log()->Dump();
  {
    std::lock_guard lock(first.mutex);
    EXPECT_FALSE(first.data.certificate.IsValid());
  }
  EXPECT_EQ(service->Requests(13), 0u);

  options.revocationStatus = 3;
  service->SetOptions(options);
  Answer second;
  network->GetCertificateData(second.Callback());
  // A new key is made for the new certificate (this takes a while).
  for (int wait = 0; wait < 12 && !second.Called(); ++wait) Eventually([&] { return second.Called(); });
  ASSERT_TRUE(second.Called()) << peer->Log()->Dump();
  EXPECT_EQ(service->Requests(13), 1u);
  std::lock_guard lock(second.mutex);
  ASSERT_TRUE(second.data.certificate.IsValid());
  ASSERT_TRUE(second.data.privateKey);
  EXPECT_NE(Bytes(second.data.privateKey->ExportKey()), Bytes(TestPki::Get().MachineKey(0)->ExportKey()));
}

}  // namespace

}  // namespace oxtest::secure_network_provisioning_test
