// The secure network implementation with whole test devices: the signing
// request and its one retry, the shared revocation check and what its answers
// store, certificates of other devices over an encrypted connection, receivers
// registered from several threads, and sends after shutdown.
#include "encryption/securenetwork/SecureNetworkImplementation.h"

#include "core/commands/CRCmdAck.h"
#include "core/commands/RCommandErrorCategory.h"
#include "encryption/certificates/CertificateMachine.h"
#include "encryption/certificates/CertificateValidator.h"
#include "encryption/certificates/CertificateVerifier.h"
#include "encryption/securenetwork/SecureNetworkRequest.h"
#include "support/LogCapture.h"
#include "tests/encryption/securenetwork/SecureNetworkTestSupport.h"
#include "tests/peers/certs/HandshakeTestPki.h"
#include "tests/peers/certs/TestPki.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace oxtest::secure_network_implementation_test {
namespace {

using namespace oxtest::securenetworktest;
using oxencrypt::Certificate;

// An answer of the certificate service to the request it got; nothing keeps
// the acknowledgement unanswered.
using ServiceAnswer = std::function<std::optional<oxhelper::BCommand>(const oxhelper::BCommand& request)>;

// The status travels in parameter 1. The tests use type 14 for answers to signing requests and
// type 16 for answers to revocation checks; giving a type to the wrong request is how they build a
// mismatched answer.
oxhelper::BCommand ServiceCommand(std::uint8_t type, std::int32_t status) {
  oxhelper::BCommand answer(type, 15, nullptr);
  answer.AddParamInt(1, status);
  return answer;
}

// The certificate of the request, signed by the test PKI's CA.
oxhelper::BCommand SignedAnswer(const oxhelper::BCommand& request) {
  // The certificate to sign is in parameter 1 of the request. The validator is built from the IDs
  // found in that same certificate, so the signed result keeps the key and IDs that were sent,
  // which the receiving side compares.
  const oxencrypt::CertificateMachine certificate(request.GetParamByteArrayWrapper(1));
  oxhelper::BCommand answer = ServiceCommand(14, 1);
  answer.AddParam(2, TestPki::Get()
                         .Authority()
                         .SignCertificate(certificate, std::make_shared<oxencrypt::CertificateValidatorMachine>(
                                                           certificate.GetWendrakeID().first,
                                                           certificate.GetProviderIDs().first))
                         .Serialize());
  return answer;
}

// The validity result goes into parameter 2 and the CA certificate into parameter 3. The CA is an
// argument so that a test can pass one the root has not signed.
oxhelper::BCommand RevocationAnswer(std::int32_t status, const Certificate& own, const Certificate& ca) {
  oxhelper::BCommand answer = ServiceCommand(16, status);
  answer.AddParam(2, TestPki::Get().ValidityResult(own, "20400101T000000"));
  answer.AddParam(3, ca.Serialize());
  return answer;
}

// Adds a scripted device 14 to the two networks of the base class. Requests are recorded in the
// order they arrive, and acknowledgements without an answer are kept, so a test decides when a
// request is answered or let go.
class SecureNetworkImplementationTest : public TwoSecureNetworks {
 protected:
  // Releasing an unanswered acknowledgement completes it with "not handled", which can call back
  // into the networks. The held ones are therefore dropped before the base class tears its part
  // down.
  void TearDown() override {
    held.clear();
    TwoSecureNetworks::TearDown();
  }

  // Device 14 answers the requests it gets with the answers in turn (the last repeats).
  void ServiceAnswers(std::vector<ServiceAnswer> answers) {
    router->SetInterceptor(14, [this, answers](const InMemoryRouter::Packet& packet,
                                               const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement) {
      // A packet that holds no command is neither recorded nor acknowledged by an answer.
      const auto request = CommandOf(packet.payload);
      if (!request) return true;
      requests.push_back(*request);
      // The index comes from the number of recorded requests, including this one: with two
      // answers, the first request takes 0, the second 1, and a third min(2, 1) = 1. The list must
      // not be empty, or at() throws. To start again at the first answer, a test has to clear the
      // recorded requests.
      const auto answer = answers.at(std::min(requests.size() - 1, answers.size() - 1))(*request);
      if (answer) {
        oxencrypt::SecureNetworkHelper::AnswerRCmdAck(acknowledgement,
                                                      oxhelper::CByteArrayWrapper(answer->Serialize(), 1));
      } else {
        // Keeping the reference is what leaves the request pending; without it the acknowledgement
        // would complete as "not handled" once the last reference is gone.
        held.push_back(acknowledgement);
      }
      return true;
    });
  }
  // Compares the type alone, not the command class.
  int RequestsOfType(std::uint8_t type) const {
    int count = 0;
    for (const auto& request : requests) count += request.GetCommandType() == type ? 1 : 0;
    return count;
  }
  // Sends the request with the key device A has stored and runs the networks until the outcome is
  // in. The results are a list, so comparing it with a single value checks both the outcome and
  // that the callback came exactly once. It is shared because the callback holds on to it too.
  std::shared_ptr<std::vector<bool>> RequestNewCertificate() {
    auto results = std::make_shared<std::vector<bool>>();
    auto request = std::make_shared<oxencrypt::SecureNetworkRequest>();
    request->Then([results](bool result) { results->push_back(result); });
    a.implementation->RequestNewCertificate(a.network, kDeviceA, {}, a.plattform->GetCertificateData().privateKey,
                                            std::move(request));
    Run();
    return results;
  }
  // Does not run the networks itself, unlike the signing helper above. This lets a test start a
  // second check while the first is still under way; the caller has to call Run() before it looks
  // at the results.
  std::shared_ptr<std::vector<bool>> RequestRevocationCheck() {
    auto results = std::make_shared<std::vector<bool>>();
    a.implementation->RequestRevocationCheck(a.network, a.plattform->GetCertificateData().certificate,
                                             [results](bool result) { results->push_back(result); });
    return results;
  }

  std::vector<oxhelper::BCommand> requests;
  std::vector<std::shared_ptr<oxhelper::CRCmdAck>> held;
};

// A refused or unusable first answer leads to one more request, and the second answer is final.
// Since the last scripted answer repeats, a list with one bad answer gives two requests and a
// failure, while a bad answer followed by a good one gives two requests and a success.
TEST_F(SecureNetworkImplementationTest, SigningRequestAndItsOneRetry) {
  const ServiceAnswer signError = [](const auto&) { return ServiceCommand(14, 5); };
  const ServiceAnswer signed_ = [](const oxhelper::BCommand& request) { return SignedAnswer(request); };
  const ServiceAnswer invalidCertificate = [](const auto&) {
    oxhelper::BCommand answer = ServiceCommand(14, 1);
    // The status reports success, but parameter 2 is an integer where the certificate bytes
    // belong.
    answer.AddParamInt(2, 1234);
    return answer;
  };
  const ServiceAnswer otherType = [](const auto&) { return ServiceCommand(16, 1); };
  // Well-formed and signed by the CA, but not what was sent.
  const auto signedOther = [](std::uint32_t id, std::vector<std::uint32_t> providers, std::size_t keyIndex) {
    // The arguments are captured by value because the answer is called long after this helper has
    // returned.
    return ServiceAnswer([=](const auto&) {
      oxhelper::BCommand answer = ServiceCommand(14, 1);
      answer.AddParam(2, TestPki::Get().MachineCertificate(id, providers, keyIndex).certificate.Serialize());
      return std::optional<oxhelper::BCommand>(answer);
    });
  };
  // One line covers a wrong key, a wrong device ID and a wrong provider ID; each of those cases
  // below changes just one of the three.
  const std::wstring notOurs =
      L"SecureNetworkImplementation::ReceivedNewCertificate(): Signed certificate does not match the key or the IDs "
      L"sent";
  struct Case {
    const char* name;
    std::vector<ServiceAnswer> answers;
    int requests;
    bool result;
    std::wstring line;
  };
  // The log line is checked only for cases that fail, so it stays empty for those that end in
  // success, even where a first answer was refused.
  const std::vector<Case> cases = {
      {"signed", {signed_}, 1, true, L""},
      {"sign error twice", {signError}, 2, false,
       L"SecureNetworkImplementation::ReceivedNewCertificate: Received sign error: 5"},
      {"sign error, then signed", {signError, signed_}, 2, true, L""},
      {"invalid certificate twice", {invalidCertificate}, 2, false,
       L"SecureNetworkImplementation::ReceivedNewCertificate(): Invalid response: CC=15 CT=14"},
      {"another answer twice", {otherType}, 2, false,
       L"SecureNetworkImplementation::ReceivedNewCertificate(): Invalid response: CC=15 CT=16"},
      {"another key twice", {signedOther(kDeviceA, {}, 2)}, 2, false, notOurs},
      {"another device twice", {signedOther(kDeviceA + 1, {}, 0)}, 2, false, notOurs},
      {"a provider ID not the device's twice", {signedOther(kDeviceA, {77}, 0)}, 2, false, notOurs},
      {"another key, then signed", {signedOther(kDeviceA, {}, 2), signed_}, 2, true, L""},
  };
  const oxencrypt::CertificateData original = a.plattform->GetCertificateData();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The script picks its answer by the number of recorded requests. Without this, the second
    // case would already begin at its last answer, and the request counts would add up over the
    // cases.
    requests.clear();
    // A failed case leaves the device without a valid certificate, so the original data is put
    // back before the next one.
    a.plattform->SetCertificateData(original);
    ServiceAnswers(c.answers);
    LogCapture log;

    const auto results = RequestNewCertificate();

    EXPECT_EQ(RequestsOfType(13), c.requests);
    // The retry stays hidden from the caller: two requests still give one result, that of the last
    // answer.
    EXPECT_EQ(*results, std::vector<bool>{c.result});
    const oxencrypt::CertificateData stored = a.plattform->GetCertificateData();
    EXPECT_EQ(stored.privateKey, original.privateKey) << "the key stays";
    if (c.result) {
      ASSERT_TRUE(stored.certificate.IsValid());
      // The request was made for device A with no provider IDs, so the stored certificate is
      // verified against exactly these.
      EXPECT_TRUE(oxencrypt::CertificateVerifier::Verify(
          stored.certificate, TestPki::Get().CA(),
          std::make_shared<oxencrypt::CertificateValidatorMachine>(kDeviceA, std::vector<std::uint32_t>())));
    } else {
      EXPECT_FALSE(stored.certificate.IsValid()) << "a refused or invalid certificate is never kept";
      EXPECT_TRUE(log.Contains(c.line, 300));
    }
  }
}

TEST_F(SecureNetworkImplementationTest, ASigningRequestWithoutAKeyStoresTheKeyItWasMadeWith) {
  ServiceAnswers({[](const oxhelper::BCommand& request) { return SignedAnswer(request); }});
  // With no stored key and a null key passed below, the key that ends up stored can come only from
  // the request itself.
  a.plattform->SetCertificateData(oxencrypt::CertificateData());
  auto results = std::make_shared<std::vector<bool>>();
  auto request = std::make_shared<oxencrypt::SecureNetworkRequest>();
  request->Then([results](bool result) { results->push_back(result); });

  a.implementation->RequestNewCertificate(a.network, kDeviceA, {}, nullptr, std::move(request));
  Run();

  ASSERT_EQ(*results, std::vector<bool>{true});
  const oxencrypt::CertificateData stored = a.plattform->GetCertificateData();
  ASSERT_TRUE(stored.certificate.IsValid());
  ASSERT_TRUE(stored.privateKey) << "the key the request was made with is kept";
  // The request certificate carries the public key alone. The stored key is therefore matched by
  // its public part and separately checked to be a private key, without which the new certificate
  // could not be used.
  const oxencrypt::CertificateMachine signedRequest(requests.at(0).GetParamByteArrayWrapper(1));
  const auto requestKey = signedRequest.GetPublicKey();
  ASSERT_TRUE(requestKey.second);
  EXPECT_TRUE(stored.privateKey->IsPrivate());
  EXPECT_EQ(stored.privateKey->ExportPublicKey(), requestKey.first->ExportPublicKey());
}

// The service holds back its answer, so the first check is still running when the second caller
// asks. Both callers must then be served by one request and one answer.
TEST_F(SecureNetworkImplementationTest, RevocationCheckIsSharedByCallersWhileItRuns) {
  ServiceAnswers({[](const auto&) { return std::nullopt; }});
  const auto first = RequestRevocationCheck();
  const auto second = RequestRevocationCheck();
  Run();
  // Type 15 is the revocation request. Two callers have asked, yet one request went out, and the
  // first caller has no result until the answer arrives.
  ASSERT_EQ(RequestsOfType(15), 1);
  EXPECT_TRUE(first->empty());

  const Certificate own = a.plattform->GetCertificateData().certificate;
  // Status 3 is the one these tests expect to be accepted; 2 and 5 are refused in the test below.
  const oxhelper::BCommand answer = RevocationAnswer(3, own, TestPki::Get().CA());
  // Answers the pending request by hand, through the acknowledgement the interceptor kept.
  oxencrypt::SecureNetworkHelper::AnswerRCmdAck(held.at(0), oxhelper::CByteArrayWrapper(answer.Serialize(), 1));
  held.clear();
  Run();

  EXPECT_EQ(*first, std::vector<bool>{true});
  EXPECT_EQ(*second, std::vector<bool>{true});
  // Parameter 2 is stored unchanged as the validity proof, and the CA certificate of parameter 3
  // replaces the stored one.
  EXPECT_EQ(a.plattform->GetValidityProof(), answer.GetParamByteArrayWrapper(2));
  EXPECT_EQ(a.plattform->GetCACertificate().Serialize(), TestPki::Get().CA().Serialize());

  // The next check after the answer is a new one.
  const auto third = RequestRevocationCheck();
  Run();
  // This check stays unanswered, since the script still holds every request back; TearDown() lets
  // its acknowledgement go.
  EXPECT_EQ(RequestsOfType(15), 2);
}

// Each of these answers makes the check fail and clears the stored validity proof and CA
// certificate. Only status 2, revoked, also removes the device's own certificate and key; status 5
// and the other failures leave them in place.
TEST_F(SecureNetworkImplementationTest, RevocationAnswers) {
  const Certificate own = a.plattform->GetCertificateData().certificate;
  // A certificate from a different test PKI, so its signature cannot lead to the root the device
  // checks against.
  const Certificate notACA = HandshakeTestPki::Get().Client().data.certificate;
  struct Case {
    const char* name;
    std::optional<oxhelper::BCommand> answer;
    std::wstring line;
    int level;
    bool certificateCleared;
  };
  const std::vector<Case> cases = {
      {"CA not signed by the root", RevocationAnswer(3, own, notACA),
       L"SecureNetworkImplementation::ReceivedNewRevocationCheck: could not verify caCertificate with root cert!", 400,
       false},
      {"revoked (2)", RevocationAnswer(2, own, TestPki::Get().CA()),
       L"SecureNetworkImplementation::ReceivedNewRevocationCheck: Received sign error: 2", 300, true},
      {"status 5", ServiceCommand(16, 5),
       L"SecureNetworkImplementation::ReceivedNewRevocationCheck: Received sign error: 5", 300, false},
      {"another answer", ServiceCommand(14, 3),
       L"SecureNetworkImplementation::ReceivedNewRevocationCheck(): Invalid response: CC=15 CT=14", 300, false},
      {"not answered", std::nullopt,
       L"SecureNetworkImplementation::ReceivedNewRevocationCheck: Error: Command not handled by receiver", 300, false},
  };
  const oxencrypt::CertificateData original = a.plattform->GetCertificateData();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a.plattform->SetCertificateData(original);
    // The proof and the CA certificate are filled in first, so that finding them empty afterwards
    // shows they were cleared and not merely missing. The certificate data is restored because the
    // revoked case removes it.
    a.plattform->SetValidityProof(oxhelper::CByteArrayWrapper("AQID"));
    a.plattform->SetCACertificate(TestPki::Get().CA());
    // The answer is copied into the lambda. One entry is enough here: it repeats, so the recorded
    // requests need no clearing between cases.
    ServiceAnswers({[answer = c.answer](const auto&) { return answer; }});
    LogCapture log;

    const auto results = RequestRevocationCheck();
    // The first run brings the request to device 14 and any answer back. In the unanswered case
    // the result comes only after the acknowledgement is released, which is why a second run
    // follows.
    Run();
    held.clear();  // unanswered: "not handled"
    Run();

    EXPECT_EQ(*results, std::vector<bool>{false});
    EXPECT_TRUE(log.Contains(c.line, c.level));
    EXPECT_EQ(a.plattform->GetValidityProof().GetSize(), 0);
    EXPECT_FALSE(a.plattform->GetCACertificate().IsValid());
    const oxencrypt::CertificateData stored = a.plattform->GetCertificateData();
    // The certificate and the key go together: both are gone after a revocation, both are kept
    // otherwise.
    EXPECT_EQ(stored.certificate.IsValid(), !c.certificateCleared);
    EXPECT_EQ(stored.privateKey == nullptr, c.certificateCleared);
  }
}

// Asks for certificates by device ID. One is handed on only if it was found, verifies, and belongs
// to the device asked for; in the other cases the callback still comes once, with an invalid
// certificate.
TEST_F(SecureNetworkImplementationTest, CertificateOfAnotherDevice) {
  CertificateServiceDouble service(router);
  const Certificate ofB = b.plattform->GetCertificateData().certificate;
  service.RegisterCertificate(kDeviceB, ofB);
  // Signed by another CA.
  service.RegisterCertificate(1000001, HandshakeTestPki::Get().Client().data.certificate);
  // A good certificate, but of another device than the one asked.
  service.RegisterCertificate(5555, ofB);
  struct Case {
    std::uint32_t deviceID;
    bool found;
    std::wstring line;
  };
  const std::vector<Case> cases = {
      {kDeviceB, true, L""},
      {4444, false,
       L"SecureNetworkImplementation::GetCertificateCallbackHelper(): CAProvider could not provide key and returened "
       L"error: 4"},
      {1000001, false, L"SecureNetworkInternal::GetCertificateCallbackHelper(): Certificate could not be verified"},
      {5555, false,
       L"SecureNetworkImplementation::GetCertificateCallbackHelper(): Certificate of device 2000 given for device 5555"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deviceID);
    std::vector<Certificate> got;
    LogCapture log;

    a.implementation->GetCertificateForMachine(c.deviceID, a.network,
                                               [&got](const Certificate& certificate) { got.push_back(certificate); });
    Run();

    // Exactly one call is required for failures as well, so a caller never waits for an answer
    // that does not come.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].IsValid(), c.found);
    if (c.found) EXPECT_EQ(got[0].Serialize(), ofB.Serialize());
    else EXPECT_TRUE(log.Contains(c.line, 300));
  }
  // Each of the four cases sent one query of type 19, including those whose certificate was then
  // refused.
  EXPECT_EQ(service.Requests(19), 4);
  // The query went over an encrypted connection: device 14 saw only the channel's commands.
  for (const auto& packet : router->SentBetween(kDeviceA, 14)) {
    // A packet that is not a command falls back to a default command. A query of type 19 would
    // show up here if it had been sent outside the encrypted connection.
    const auto type = CommandOf(packet.payload).value_or(oxhelper::BCommand()).GetCommandType();
    EXPECT_TRUE(type == 1 || type == 4 || type == 11) << int(type);
  }
  LogCapture log;
  // The error for a missing callback is expected at once, so the networks are not run before the
  // check.
  a.implementation->GetCertificateForMachine(kDeviceB, a.network, {});
  EXPECT_TRUE(log.Contains(L"SecureNetworkImplementation::GetCertificateForMachine: no callback", 400));
}

// Eight threads register eight receivers each, spread evenly over four command classes. A single
// command afterwards shows that no registration was lost.
TEST_F(SecureNetworkImplementationTest, ReceiversRegisteredFromSeveralThreads) {
  std::atomic<int> delivered{0};
  // The vector has its full size before the threads start, so each thread writes only its own
  // elements and nothing is reallocated. It is declared after the counter and so destroyed first,
  // which disconnects the receivers before the counter they refer to is gone.
  std::vector<boost::signals2::scoped_connection> registrations(64);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) {
        // Thread 2 with i = 3 gets index 19 and class 50 + 19 % 4 = 53.
        const int index = t * 8 + i;
        registrations[index] = a.network->RegisterCommandClassReceiver(
            static_cast<std::uint8_t>(50 + index % 4), [&delivered](const auto&) { ++delivered; });
      }
    });
  }
  for (auto& thread : threads) thread.join();

  auto outcome = std::make_shared<CommandOutcome>();
  b.network->SendCommand(kDeviceA, oxhelper::BCommand(1, 51, nullptr), Record(outcome));
  Run();

  // The command has class 51, which indexes 1, 5, 9 up to 61 registered for: 64 / 4 = 16
  // receivers.
  EXPECT_EQ(delivered.load(), 16);
  // The sender gets one completion although sixteen receivers took the command.
  EXPECT_EQ(outcome->calls, 1);
}

TEST_F(SecureNetworkImplementationTest, SendsDuringAndAfterShutdown) {
  // One command has to get through first, so the shutdown meets a network that has already been in
  // use.
  ASSERT_FALSE(SendFromA(UserCommand())->error);
  std::atomic<bool> stopped{false};
  std::atomic<int> afterShutdown{0};
  std::atomic<int> cancelledAtOnce{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // The flag is read before the send. If it is set, Shutdown() had already returned, and
        // this send must be cancelled before SendCommand() returns. If it is not set, the send may
        // overlap with the shutdown and is left out of the count.
        const bool wasStopped = stopped.load();
        std::atomic<bool> completed{false};
        boost::system::error_code error;
        a.network->SendCommand(kDeviceB, UserCommand(), [&](const boost::system::error_code& ec, const auto&) {
          error = ec;
          completed = true;
        });
        if (wasStopped) {
          ++afterShutdown;
          if (completed && error == oxrcmd::MakeRCommandError(oxrcmd::Error_Cancel)) ++cancelledAtOnce;
        }
      }
    });
  }
  a.network->Shutdown();
  // Set only after Shutdown() has returned, because the senders take it as proof that the shutdown
  // is complete.
  stopped = true;
  for (auto& sender : senders) sender.join();

  // How many sends fall after the shutdown depends on thread timing, so the two counters are
  // compared with each other and not with a fixed number.
  EXPECT_EQ(cancelledAtOnce.load(), afterShutdown.load());
  // Lets work queued before the shutdown finish, so that the packet count taken next is a stable
  // baseline.
  Run();
  const auto sentBefore = router->Sent().size();
  auto outcome = std::make_shared<CommandOutcome>();
  a.network->SendBytes(kDeviceB, oxencrypt::PayloadType::ByteArray, oxhelper::CByteArrayWrapper("AQID"),
                       Record(outcome));
  a.implementation->CloseAllConnections();
  // Checked before Run(): sending bytes, too, must report the cancellation directly from the call,
  // and closing the connections afterwards must not complete it again.
  EXPECT_EQ(outcome->calls, 1);
  EXPECT_EQ(outcome->error, oxrcmd::MakeRCommandError(oxrcmd::Error_Cancel));
  Run();
  EXPECT_EQ(router->Sent().size(), sentBefore) << "nothing is sent after the shutdown";
}

}  // namespace
}  // namespace oxtest::secure_network_implementation_test
