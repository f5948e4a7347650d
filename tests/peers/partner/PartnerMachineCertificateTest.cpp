#include "tests/peers/partner/PartnerMachineCertificate.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/peers/keepalive/CertificateService.h"
#include "tests/peers/keepalive/KeepAlivePeer.h"
#include "tests/peers/wire/LoopbackBlock.h"

namespace oxtest::peers {
namespace {

// The partner has its certificate signed at the certificate service and
// finds it there again by its ID (type 19), as another device would; an ID
// the service signed nothing for has no certificate.
TEST(PartnerMachineCertificate, ItsCertificateIsSignedAndFoundByItsId) {
  LoopbackBlock block;
  KeepAlivePeer keepAlive(block, {});
  CertificateService service(keepAlive, {});
  constexpr std::uint32_t kPartnerMachine = 100000007;
  PartnerMachineCertificate certificate(keepAlive.Endpoint(), kPartnerMachine, 1, std::chrono::seconds(30));
  ASSERT_TRUE(certificate.Certify());
  EXPECT_EQ(service.Signed().size(), 1u);
  const auto found = certificate.PublicKeyOf(kPartnerMachine);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->GetModulus(), certificate.PrivateKey().GetModulus());
  EXPECT_FALSE(certificate.PublicKeyOf(kPartnerMachine + 1));
  EXPECT_EQ(service.Requests(19), 2u);
}

}  // namespace
}  // namespace oxtest::peers
