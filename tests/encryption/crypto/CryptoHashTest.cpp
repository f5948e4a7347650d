// Hashes, HMACs and the random source against published vectors
// (FIPS 180-4 examples, RFC 1321 suite, RFC 4231 test cases).
#include "CryptoTestSupport.h"

#include "core/runtime/CException.h"
#include "encryption/crypto/CryptoHash.h"
#include "encryption/crypto/CryptoKey.h"
#include "encryption/crypto/CryptoMAC.h"
#include "encryption/crypto/OXAutoSeededRandomPool.h"
#include "encryption/crypto/RandomSource.h"

#include <gtest/gtest.h>

namespace oxtest::crypto_hash_test {

using namespace oxencrypt;
using oxtest::Bytes;
using oxtest::FromHex;
using oxtest::Hex;

namespace {

// Hashes the message in a single Update and returns the digest as lowercase hex, so that vectors
// compare as text. THash needs only a default constructor, an Update that takes a string and a
// GetHash, which is why the SHA-2 and MD5 classes can share it.
template <class THash>
std::string Digest(const std::string& message) {
  THash hash;
  hash.Update(message);
  return Hex(hash.GetHash());
}

// Both digests belong to the same message: 64 hex digits for the 32 bytes of SHA-256, 128 for the
// 64 bytes of SHA-512. They must be lowercase, because ToHex writes only lowercase and the
// comparison is textual.
struct HashVector {
  std::string message;
  std::string sha256;
  std::string sha512;
};

TEST(CryptoHashTest, ShaMatchesFips180Examples) {
  const std::vector<HashVector> vectors = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
  };
  // The empty message still goes through Update with a zero-length string, so that call must leave
  // the hash state as it was.
  for (const auto& v : vectors) {
    EXPECT_EQ(Digest<CryptoHashSHA2_256>(v.message), v.sha256) << v.message;
    EXPECT_EQ(Digest<CryptoHashSHA2_512>(v.message), v.sha512) << v.message;
  }
  // This message has 56 bytes. With one padding byte and the 8-byte length it needs 65, more than
  // one 64-byte block, so the padding spills into a second block.
  EXPECT_EQ(Digest<CryptoHashSHA2_256>("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // The same edge for SHA-512: 112 bytes, one padding byte and a 16-byte length make 129, one more
  // than its 128-byte block.
  EXPECT_EQ(Digest<CryptoHashSHA2_512>("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
            "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909");
}

TEST(CryptoHashTest, Md5MatchesRfc1321Suite) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // The 80-digit message is the one here that is longer than a 64-byte block, so it exercises the
  // carry from one block to the next.
  for (const auto& [message, digest] : vectors) EXPECT_EQ(Digest<broken::CryptoHashMD5>(message), digest) << message;
}

TEST(CryptoHashTest, ResultIsFixedOnceTaken) {
  CryptoHashSHA2_256 hash;
  hash.Update(std::string("ab"));
  // The string and the pointer-and-length overloads must feed the same state: "ab" followed by "c"
  // has to give the digest of "abc", which is checked below.
  hash.Update(reinterpret_cast<const std::uint8_t*>("c"), 1);
  const auto first = hash.GetHash();
  // An Update after GetHash must neither throw nor change the result; the second GetHash returns
  // the digest already taken.
  hash.Update(std::string("more"));
  EXPECT_EQ(Hex(hash.GetHash()), Hex(first));
  EXPECT_EQ(Hex(first), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(hash.Verify(first));
  // The first 31 bytes of the right digest must be refused: a matching prefix is not enough, the
  // length has to agree too.
  EXPECT_FALSE(hash.Verify(Bytes(oxtest::Str(first).substr(0, 31))));
}

// The key and data are raw bytes, while the two expected MACs are lowercase hex.
struct MacVector {
  std::string key;
  std::string data;
  std::string sha256;
  std::string sha512;
};

TEST(CryptoMACTest, HmacMatchesRfc4231) {
  // 131 bytes exceed the block of both hashes (64 and 128), so HMAC has to hash this key first in
  // either variant.
  const std::string aa131(131, '\xaa');
  std::string key4;
  // Gives the 25 bytes 0x01 to 0x19; the count starts at 1, so the key holds no zero byte.
  for (int i = 1; i <= 25; ++i) key4.push_back(static_cast<char>(i));
  const std::vector<MacVector> vectors = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
      {key4, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
       "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
      {aa131, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
      {aa131,
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
  };
  for (const auto& v : vectors) {
    // One key object serves both MACs, since the choice of hash lies in the MAC class and not in
    // the key.
    auto key = std::make_shared<CryptoKeyMAC>(Bytes(v.key));
    CryptoMAC_HMAC_SHA2_256 mac256(key);
    mac256.Update(v.data);
    EXPECT_EQ(Hex(mac256.GetMAC()), v.sha256);
    CryptoMAC_HMAC_SHA2_512 mac512(key);
    // Passes the data as a byte array, where the SHA-256 case passes a string, so both Update
    // overloads are covered.
    mac512.Update(Bytes(v.data));
    const auto result = mac512.GetMAC();
    EXPECT_EQ(Hex(result), v.sha512);
    // Verify is called after GetMAC, so taking the result must not use up the object.
    EXPECT_TRUE(mac512.Verify(Bytes(FromHex(v.sha512))));
    // The substr works on decoded bytes, not on hex digits: it drops the first byte and leaves 63,
    // which must be refused.
    EXPECT_FALSE(mac512.Verify(Bytes(FromHex(v.sha512).substr(1))));
  }
}

TEST(CryptoMACTest, KeyChecks) {
  oxtest::DeterministicRandomSource random;
  auto aesKey = std::make_shared<CryptoKeyAES>(false, random);
  // FAIL is reached only if the constructor accepts the key. An exception of another type is not
  // caught here and fails the test as well.
  try {
    CryptoMAC_HMAC_SHA2_256 mac(aesKey);
    FAIL() << "an AES key was taken";
  } catch (const CryptoException& e) {
    EXPECT_STREQ(e.what(), "CryptoMAC::CryptoMAC: Key is of the wrong type");
    EXPECT_EQ(e.GetErrorNumber(), 3);
    EXPECT_EQ(e.GetCode(), 5);
  }
  // A key of no bytes is a valid HMAC key (RFC 2104 pads it with zeros).
  CryptoMAC_HMAC_SHA2_256 empty(std::make_shared<CryptoKeyMAC>(oxhelper::CByteArrayWrapper()));
  // Even without key bytes the result is not the plain SHA-256 of "abc" (ba7816bf...), because the
  // inner and outer pads are still mixed in.
  empty.Update(std::string("abc"));
  EXPECT_EQ(Hex(empty.GetMAC()), "fd7adb152c05ef80dccf50a1fa4c05d5a3ec6da95575fc312ae7c5d091836351");
}

TEST(RandomSourceTest, RandomBytesDiffer) {
  const auto a = CreateRandomByteArray(16);
  const auto b = CreateRandomByteArray(16);
  EXPECT_EQ(a.GetSize(), 16);
  // Two independent 16-byte draws agree with a chance of 1 in 2^128, so this does not fail by
  // accident in practice.
  EXPECT_NE(Hex(a), Hex(b));
  std::uint8_t buffer[8] = {};
  FillRandomBytes(buffer, sizeof buffer);
  oxhelper::OXAutoSeededRandomPool pool(false, 32);
  // Both bounds belong to the permitted range. The loop shows that no draw leaves it, not that
  // each of the 11 values occurs.
  for (int i = 0; i < 100; ++i) {
    const auto word = pool.GenerateWord32(10, 20);
    EXPECT_GE(word, 10u);
    EXPECT_LE(word, 20u);
  }
  EXPECT_TRUE(CreateRandomSource() != nullptr);
}

}  // namespace

}  // namespace oxtest::crypto_hash_test
