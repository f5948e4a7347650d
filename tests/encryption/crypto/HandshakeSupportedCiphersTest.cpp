// The cipher and hash registries: preference order, choice rule, factories.
#include "CryptoTestSupport.h"

#include "encryption/crypto/CryptoHash.h"
#include "encryption/crypto/HandshakeSupportedCiphers.h"
#include "encryption/crypto/HandshakeSupportedHashes.h"

#include <gtest/gtest.h>

namespace oxtest::handshake_supported_ciphers_test {

using namespace oxencrypt;
using oxtest::Bytes;
using oxtest::Str;

namespace {

TEST(SupportedAlgorithmsTest, SelectTakesOwnPreference) {
  const auto ciphers = GetSupportedCiphers();
  // Select goes through its own order (3, 1, 2) and returns the first id that the peer also lists,
  // so the peer's order and duplicates do not matter: {2, 1} and {2, 2, 1, 1} both give 1. Without
  // a common id the answer is 0.
  const std::vector<std::pair<std::vector<std::uint32_t>, std::uint32_t>> cipherCases = {
      {{1, 2, 3}, 3}, {{2, 1}, 1}, {{2}, 2}, {{4, 5}, 0}, {{}, 0}, {{2, 2, 1, 1}, 1}, {{0}, 0}};
  for (const auto& [peer, expected] : cipherCases) EXPECT_EQ(ciphers->Select(peer), expected);
  EXPECT_EQ(ciphers->GetSupported(), (std::vector<std::uint32_t>{3, 1, 2}));

  const auto hashes = GetSupportedHashes();
  const std::vector<std::pair<std::vector<std::uint32_t>, std::uint32_t>> hashCases = {
      {{1, 2}, 2}, {{1}, 1}, {{3}, 0}, {{}, 0}, {{1, 1, 2}, 2}};
  for (const auto& [peer, expected] : hashCases) EXPECT_EQ(hashes->Select(peer), expected);
  EXPECT_EQ(hashes->GetSupported(), (std::vector<std::uint32_t>{2, 1}));
  // 0 stands for "nothing in common", so it must not be a supported id in either registry.
  EXPECT_FALSE(ciphers->IsSupported(0));
  EXPECT_FALSE(hashes->IsSupported(0));
  EXPECT_EQ(GetSupportedCiphers(), ciphers) << "one process-wide registry";
}

TEST(SupportedAlgorithmsTest, Factories) {
  const auto ciphers = CreateSupportedCiphers();
  // Unknown ids give an empty factory and no exception, so callers have to test the result.
  EXPECT_FALSE(ciphers->CreateFactory(0));
  EXPECT_FALSE(ciphers->CreateFactory(4));
  RandomSource random;
  const std::vector<std::pair<std::uint32_t, std::string>> names = {{1, "CipherAESEAX"}, {2, "CipherAESCCM"}, {3, "CipherAESGCM"}};
  for (const auto& [id, name] : names) {
    auto factory = ciphers->CreateFactory(id);
    ASSERT_TRUE(factory);
    auto key = factory->GenerateKey(random);
    EXPECT_FALSE(key->GetWrapFlag());
    auto cipher = std::dynamic_pointer_cast<CipherSymetricAuthenticatedBase>(factory->CreateCipher(key));
    ASSERT_TRUE(cipher);
    EXPECT_EQ(cipher->GetName(), name);
    // The second cipher gets its key only through the stored form, yet must open what the first
    // one sealed.
    auto reloaded = factory->CreateCipher(factory->CreateKeyFromStoredData(key->ExportKey()));
    EXPECT_EQ(Str(reloaded->Decrypt(cipher->Encrypt(Bytes("m"), random), random)), "m");
  }
  // A key from a 64-byte digest is the key from its first 32 bytes.
  auto factory = ciphers->CreateFactory(3);
  CryptoHashSHA2_512 digest;
  digest.Update(std::string("key material"));
  const std::string d = Str(digest.GetHash());
  // Random data longer than 32 bytes is cut, not hashed or refused, so the second half of the
  // digest has no influence on the key.
  auto k64 = std::dynamic_pointer_cast<CryptoKeyAES>(factory->CreateKeyFromRandomData(Bytes(d)));
  auto k32 = std::dynamic_pointer_cast<CryptoKeyAES>(factory->CreateKeyFromRandomData(Bytes(d.substr(0, 32))));
  EXPECT_EQ(Str(k64->GetKey()), Str(k32->GetKey()));

  const auto hashes = CreateSupportedHashes();
  EXPECT_FALSE(hashes->CreateFactory(0));
  EXPECT_FALSE(hashes->CreateFactory(3));
  // No Update comes first, so this is the hash of empty input; its size tells which algorithm the
  // id leads to.
  EXPECT_EQ(hashes->CreateFactory(1)->CreateHash()->GetHash().GetSize(), 32);
  EXPECT_EQ(hashes->CreateFactory(2)->CreateHash()->GetHash().GetSize(), 64);
}

}  // namespace

}  // namespace oxtest::handshake_supported_ciphers_test
