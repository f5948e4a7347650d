/*
 * Plays the two scripted sides of the meeting authentication against each other, so that a layout
 * mistake in one shows as a disagreement with the other. The joiner's request goes to the issuer's
 * reader, and the issuer's result, with a sealed session key in it, goes back through the joiner's
 * reader and key opening. The directed-data header has no reader here, so it is held against
 * literal bytes.
 */
#include "tests/peers/partner/MeetingIssuer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/peers/partner/MeetingJoiner.h"
#include "tests/peers/partner/PartnerCryptoV1.h"

namespace oxtest::peers {
namespace {

// The issuer reads the joiner's request, and the joiner opens the issuer's
// first-form key: the two peers' own codes agree on the layout. A key for
// another recipient or signed by another issuer does not open.
TEST(MeetingIssuer, ItsRequestsResultsAndFirstFormKeysAgreeWithTheJoiner) {
  const auto request = MeetingIssuer::ReadRequest(MeetingJoiner::RequestBody(2, 0x1122334455667788ull, 7, 0x10000));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->state, 2);
  EXPECT_EQ(request->remoteSessionId, 0x1122334455667788ull);
  EXPECT_EQ(request->participant, 7u);
  EXPECT_EQ(request->capabilities, 0x10000u);
  // A result is class 8 as well, so only its type 2 tells it from a request.
  EXPECT_FALSE(MeetingIssuer::ReadRequest(MeetingIssuer::ResultBody({})));

  const partnercrypto::RsaPair recipient = partnercrypto::MakeRsaPair(false);
  const partnercrypto::RsaPair issuer = partnercrypto::MakeRsaPair(true);
  const WireBytesT material = MeetingIssuer::RandomMaterial();
  MeetingIssuer::Result result;
  result.remoteSessionId = 9;
  result.issuer = 5;
  result.key = MeetingIssuer::FirstForm(5, 7, material, issuer.privateKey, CryptoPP::RSA::PublicKey(recipient.privateKey));
  result.noPseudoRouter = true;
  const auto read = MeetingJoiner::ReadResult(MeetingIssuer::ResultBody(result));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->result, 3);
  EXPECT_EQ(read->remoteSessionId, 9u);
  EXPECT_EQ(read->issuer, 5u);
  EXPECT_TRUE(read->noPseudoRouter);
  ASSERT_TRUE(read->key);
  ASSERT_EQ(read->key->size(), 260u);
  const CryptoPP::RSA::PublicKey issuerKey(issuer.privateKey);
  EXPECT_EQ(MeetingJoiner::OpenFirstForm(*read->key, recipient.privateKey, issuerKey, 5, 7), material);
  // The key still decrypts, but the block inside names recipient 7, not 8.
  EXPECT_FALSE(MeetingJoiner::OpenFirstForm(*read->key, recipient.privateKey, issuerKey, 5, 8));
  const partnercrypto::RsaPair other = partnercrypto::MakeRsaPair(true);
  // IDs and decryption both fit here, so the refusal has to come from the signature check.
  EXPECT_FALSE(
      MeetingJoiner::OpenFirstForm(*read->key, recipient.privateKey, CryptoPP::RSA::PublicKey(other.privateKey), 5, 7));

  // Byte 0 is the header length 16, byte 5 the channel 4, bytes 8 to 15 the session ID from 08
  // down to 01; the payload starts at byte 16.
  const WireBytesT directed = MeetingIssuer::DirectedData({1, 2, 3}, 4, 0x0102030405060708ull);
  EXPECT_EQ(directed, (WireBytesT{16, 0, 0, 0, 0, 4, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 1, 2, 3}));
}

}  // namespace
}  // namespace oxtest::peers
