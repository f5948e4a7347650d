// Three secure networks on one in-memory router: two devices and the
// certificate service at ID 14. A command reaches the other device's class
// receiver and its answer completes the sender; bytes reach a receiver by
// sender ID; the signing, revocation and certificate requests are answered.
#include "encryption/securenetwork/SecureNetwork.h"

#include "encryption/certificates/CertificateValidator.h"
#include "encryption/certificates/CertificateVerifier.h"
#include "encryption/securenetwork/SecureNetworkRequest.h"
#include "tests/encryption/securenetwork/SecureNetworkTestSupport.h"
#include "tests/peers/certs/TestPki.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace oxtest::secure_network_test {
namespace {

using namespace oxtest::securenetworktest;

// The service joins the router that the base fixture has already built, so it shares the strand
// that Run() empties.
class ThreeSecureNetworks : public TwoSecureNetworks {
 protected:
  CertificateServiceDouble service{router};
};

TEST_F(ThreeSecureNetworks, CommandsBetweenDevices) {
  std::vector<oxencrypt::SecureNetworkData> fromA;
  // The callback refers to the vector, so the connection is declared after it and is cut before
  // the vector goes away.
  boost::signals2::scoped_connection bytes =
      b.network->RegisterTargetReceiver(kDeviceA, [&fromA](const oxencrypt::SecureNetworkData& data) {
        // This receiver is chosen by sender, not by class. The filter keeps device A's class-40
        // command out of the list, which is expected to hold one entry.
        if (data.command.GetCommandClass() != 41) return;
        fromA.push_back(data);
        oxencrypt::SecureNetworkHelper::AnswerRCmdAck(data.acknowledgement, oxhelper::CByteArrayWrapper());
        // The stored copy would otherwise keep the acknowledgement alive for as long as the list
        // exists, although it has been answered.
        fromA.back().acknowledgement.reset();
      });

  const auto outcome = SendFromA(UserCommand());
  auto sentBytes = std::make_shared<CommandOutcome>();
  // Receivers get parameter commands only: the bytes are one in its wire form.
  const oxhelper::BCommand inBytes(7, 41, nullptr);
  a.network->SendBytes(kDeviceB, oxencrypt::PayloadType::BCommand,
                       oxhelper::CByteArrayWrapper(inBytes.Serialize(), 1), Record(sentBytes));
  Run();

  EXPECT_EQ(outcome->calls, 1);
  EXPECT_FALSE(outcome->error) << outcome->error.message();
  EXPECT_EQ(outcome->reply.GetCommandClass(), kUserClass);
  // The command carries 42 and device B's receiver adds one.
  EXPECT_EQ(outcome->reply.GetParamInt(1).second, 43);
  ASSERT_EQ(fromA.size(), 1u);
  EXPECT_EQ(fromA[0].senderID, kDeviceA);
  EXPECT_EQ(fromA[0].targetID, kDeviceB);
  EXPECT_EQ(fromA[0].secureNetwork, b.network);
  EXPECT_EQ(fromA[0].command, inBytes);
  EXPECT_EQ(sentBytes->calls, 1);
  EXPECT_FALSE(sentBytes->error);
}

// Each request is run to its end before the next one starts. This fixes the order of the results:
// the new certificate first, then the revocation check.
TEST_F(ThreeSecureNetworks, CertificateServiceRequests) {
  std::vector<bool> results;
  auto request = std::make_shared<oxencrypt::SecureNetworkRequest>();
  request->Then([&results](bool result) { results.push_back(result); });
  a.implementation->RequestNewCertificate(a.network, kDeviceA, {}, a.plattform->GetCertificateData().privateKey,
                                          std::move(request));
  Run();
  a.implementation->RequestRevocationCheck(a.network, a.plattform->GetCertificateData().certificate,
                                           [&results](bool result) { results.push_back(result); });
  Run();
  // The service must know device B's certificate before device A asks for it.
  service.RegisterCertificate(kDeviceB, b.plattform->GetCertificateData().certificate);
  std::vector<oxencrypt::Certificate> certificates;
  a.implementation->GetCertificateForMachine(
      kDeviceB, a.network, [&certificates](const oxencrypt::Certificate& got) { certificates.push_back(got); });
  Run();

  EXPECT_EQ(results, (std::vector<bool>{true, true}));
  // Each of the three request numbers reached the service once, so nothing was sent twice.
  EXPECT_EQ(service.Requests(13), 1);
  EXPECT_EQ(service.Requests(15), 1);
  EXPECT_EQ(service.Requests(19), 1);
  // The certificate that device A now holds must verify against the test CA for machine ID 1000,
  // which the true result alone would not show.
  EXPECT_TRUE(oxencrypt::CertificateVerifier::Verify(
      a.plattform->GetCertificateData().certificate, TestPki::Get().CA(),
      std::make_shared<oxencrypt::CertificateValidatorMachine>(kDeviceA, std::vector<std::uint32_t>())));
  EXPECT_FALSE(a.plattform->GetValidityProof().IsEmpty());
  ASSERT_EQ(certificates.size(), 1u);
  // Certificates are compared in serialised form, so the one fetched must equal device B's byte
  // for byte.
  EXPECT_EQ(certificates[0].Serialize(), b.plattform->GetCertificateData().certificate.Serialize());
}

}  // namespace
}  // namespace oxtest::secure_network_test
