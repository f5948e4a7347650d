// Authenticated AES: output layout, tampering, malformed input, and vectors made
// by other implementations (GCM test cases published with the GCM standard / CAVP
// style, CCM from an independent library) fed in this layout.
#include "CryptoTestSupport.h"

#include "core/runtime/CException.h"
#include "encryption/crypto/CipherSymetricAuthenticatedBase.h"
#include "encryption/crypto/CryptoKey.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace oxtest::cipher_symetric_authenticated_base_test {

using namespace oxencrypt;
using oxtest::Bytes;
using oxtest::FromHex;
using oxtest::Hex;
using oxtest::Str;
using oxtest::ToHex;

namespace {

// Checks AES in EAX, CCM and GCM mode through a shared interface, with messages laid out as nonce
// length (4 bytes, little-endian), nonce, encrypted body and tag. Tests common to the modes loop
// over Modes(), and Catch turns a thrown CryptoException into a value whose number can be
// compared. Number 2 means input too short for the layout, 6 an input or key the mode refuses, 11
// a failed tag check. Known vectors are assembled into the layout by hand, with FixedBytesSource
// supplying the nonce for sealing.
std::string LE32(std::uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// Wraps a raw hex key in the serialized form CryptoKeyAES is built from here: fixed bytes around a
// one-byte key length, then the key. 32 hex digits give length 16, 64 give 32. The explicit counts
// 2 and 5 are needed because a std::string made from a literal would otherwise stop at the first
// zero byte.
std::shared_ptr<CryptoKeyAES> Key(const std::string& hex) {
  return std::make_shared<CryptoKeyAES>(Bytes(std::string("\x08\x00", 2) + static_cast<char>(hex.size() / 2) +
                                              std::string("\x00\x02\x00\x02\x00", 5) + FromHex(hex)));
}

struct ModeCase {
  std::string name;
  // Takes the base key type so that a test can hand in a non-AES key and reach the constructor's
  // own check.
  std::function<std::shared_ptr<CipherSymetricAuthenticatedBase>(std::shared_ptr<CryptoKey>)> make;
  // Length field + nonce + tag: EAX 4 + 16 + 16 = 36, CCM 4 + 13 + 16 = 33, GCM 4 + 12 + 16 = 32.
  int overhead;
};

std::vector<ModeCase> Modes() {
  return {
      {"CipherAESEAX", [](auto k) { return std::make_shared<CipherAESEAX>(k); }, 36},
      {"CipherAESCCM", [](auto k) { return std::make_shared<CipherAESCCM>(k); }, 33},
      {"CipherAESGCM", [](auto k) { return std::make_shared<CipherAESGCM>(k); }, 32},
  };
}

// Every generator it hands out yields the given bytes, so that a test chooses the nonce.
class FixedBytesSource : public IRandomSource {
 public:
  explicit FixedBytesSource(std::string bytes) : m_bytes(std::move(bytes)) {}
  std::unique_ptr<CryptoPP::RandomNumberGenerator> CreateGenerator() override { return std::make_unique<Generator>(m_bytes); }

 private:
  class Generator : public CryptoPP::RandomNumberGenerator {
   public:
    explicit Generator(std::string bytes) : m_bytes(std::move(bytes)) {}
    void GenerateBlock(CryptoPP::byte* output, std::size_t size) override {
      // Wraps round when more bytes are asked for than were given, so the given string must not be
      // empty. The position belongs to the generator: each new one starts again at byte 0, and
      // repeated encryptions with one source reuse the nonce.
      for (std::size_t i = 0; i < size; ++i) output[i] = static_cast<CryptoPP::byte>(m_bytes[m_next++ % m_bytes.size()]);
    }

   private:
    std::string m_bytes;
    std::size_t m_next = 0;
  };
  std::string m_bytes;
};

// Runs f and returns a copy of the CryptoException it throws. If nothing is thrown, the test is
// marked failed and an exception numbered 0 comes back, a number no test here expects, so the
// caller can go on. Other exception types pass through.
template <class F>
CryptoException Catch(F&& f) {
  try {
    f();
  } catch (const CryptoException& e) {
    return e;
  }
  ADD_FAILURE() << "no exception";
  return CryptoException("", 0);
}

TEST(AuthenticatedCipherTest, LayoutAndRoundTrip) {
  oxtest::DeterministicRandomSource fixed;
  RandomSource random;
  auto key = std::make_shared<CryptoKeyAES>(false, fixed);
  for (const auto& mode : Modes()) {
    auto cipher = mode.make(key);
    EXPECT_EQ(cipher->GetName(), mode.name);
    // 15 and 16 sit on either side of the AES block edge. The overhead is the same for both, so
    // the body is as long as the plaintext: under GCM 15 becomes 47 and 16 becomes 48.
    for (std::size_t length : {1u, 15u, 16u, 1000u}) {
      const std::string plain(length, 'p');
      const auto a = cipher->Encrypt(Bytes(plain), random);
      const auto b = cipher->Encrypt(Bytes(plain), random);
      ASSERT_EQ(a.GetSize(), static_cast<int>(length) + mode.overhead) << mode.name;
      EXPECT_EQ(Str(a).substr(0, 4), LE32(cipher->GetNonceSize()));
      EXPECT_NE(Hex(a), Hex(b)) << "fresh nonce per message";
      EXPECT_EQ(Str(cipher->Decrypt(a, random)), plain);
      EXPECT_EQ(Str(cipher->Decrypt(b, random)), plain);
    }
    // Empty plaintext gives empty output, without nonce or tag, and decryption refuses empty
    // input, so an empty message does not round-trip.
    EXPECT_TRUE(cipher->Encrypt(oxhelper::CByteArrayWrapper(), random).IsEmpty());
  }
}

// An empty input has no tag to check: it is refused, never an authenticated empty message.
TEST(AuthenticatedCipherTest, EmptyCiphertextIsRefused) {
  RandomSource random;
  auto key = std::make_shared<CryptoKeyAES>(false, random);
  for (const auto& mode : Modes()) {
    auto cipher = mode.make(key);
    const auto e = Catch([&] { cipher->Decrypt(oxhelper::CByteArrayWrapper(), random); });
    EXPECT_EQ(std::string(e.what()), mode.name + ": Invalid Ciphertext, error: \"Ciphertext too short\"");
    EXPECT_EQ(e.GetErrorNumber(), 2);
  }
}

TEST(AuthenticatedCipherTest, EveryFlippedBitFailsVerification) {
  RandomSource random;
  auto key = std::make_shared<CryptoKeyAES>(false, random);
  for (const auto& mode : Modes()) {
    auto cipher = mode.make(key);
    const std::string sealed = Str(cipher->Encrypt(Bytes("twenty bytes of text"), random));
    // Starts after the length field, as a change there moves the nonce boundary and can end in
    // other errors. One bit is flipped per byte, at position byte % 8, so byte 4 is XORed with
    // 0x10; nonce, body and tag are all covered.
    for (std::size_t byte = 4; byte < sealed.size(); ++byte) {
      std::string bad = sealed;
      bad[byte] ^= static_cast<char>(1 << (byte % 8));
      const auto e = Catch([&] { cipher->Decrypt(Bytes(bad), random); });
      EXPECT_EQ(e.GetErrorNumber(), 11) << mode.name << " byte " << byte;
      EXPECT_EQ(e.GetCode(), 5);
      EXPECT_EQ(std::string(e.what()).rfind(mode.name + ": Verification Failed!, error: \"", 0), 0u) << e.what();
    }
  }
}

TEST(AuthenticatedCipherTest, MalformedInput) {
  RandomSource random;
  auto key = std::make_shared<CryptoKeyAES>(false, random);
  const std::string tooShort = "CipherAESGCM: Invalid Ciphertext, error: \"Ciphertext too short\"";
  CipherAESGCM gcm(key);
  // In turn: fewer bytes than the length field; 16 nonce bytes announced but 6 present; two
  // lengths near 2^32. Adding 4 to those in 32 bits wraps to 3 and 0, which would look small
  // enough for the 44-byte input, so the length check must not overflow.
  for (const std::string& input : {std::string("abc"), LE32(16) + std::string(6, 'x'), LE32(0xFFFFFFFF) + std::string(40, 'x'),
                                   LE32(0xFFFFFFFC) + std::string(40, 'x')}) {
    const auto e = Catch([&] { gcm.Decrypt(Bytes(input), random); });
    EXPECT_EQ(std::string(e.what()), tooShort);
    EXPECT_EQ(e.GetErrorNumber(), 2);
  }
  // CCM takes only nonces of 7 to 13 bytes: another length is a decryption error, not a failed check.
  CipherAESCCM ccm(key);
  auto e = Catch([&] { ccm.Decrypt(Bytes(LE32(5) + std::string(5 + 20, 'n')), random); });
  EXPECT_EQ(e.GetErrorNumber(), 6);
  EXPECT_EQ(std::string(e.what()).rfind("CipherAESCCM: Error Decrypting ciphertext, error: \"", 0), 0u) << e.what();
  // A CCM body shorter than its tag.
  e = Catch([&] { ccm.Decrypt(Bytes(LE32(13) + std::string(13 + 5, 'n')), random); });
  EXPECT_EQ(e.GetErrorNumber(), 6);
  // A message longer than CCM's 2-byte length field is refused, and the cipher goes on.
  const std::string sealedShort = Str(ccm.Encrypt(Bytes("x"), random));
  // With a 13-byte nonce CCM has 15 - 13 = 2 bytes for the length, so 65535 is the largest message
  // and 0x10000 is one too many.
  e = Catch([&] { ccm.Encrypt(Bytes(std::string(0x10000, 'm')), random); });
  EXPECT_EQ(e.GetErrorNumber(), 6);
  EXPECT_EQ(Str(ccm.Decrypt(ccm.Encrypt(Bytes("after"), random), random)), "after");
  EXPECT_EQ(Str(ccm.Decrypt(Bytes(sealedShort), random)), "x");
  // GCM with a tag cut short.
  const std::string sealed = Str(gcm.Encrypt(Bytes("x"), random));
  e = Catch([&] { gcm.Decrypt(Bytes(sealed.substr(0, 4 + 12 + 3)), random); });
  // Only 3 of the 17 body and tag bytes are left. Either a refused length or a failed tag check is
  // accepted.
  EXPECT_TRUE(e.GetErrorNumber() == 6 || e.GetErrorNumber() == 11) << e.what();
}

TEST(AuthenticatedCipherTest, RefusesNonAesKeys) {
  for (const auto& mode : Modes()) {
    // 32 bytes is a valid AES key length, so the refusal rests on the key's type, not its size.
    const auto e = Catch([&] { mode.make(std::make_shared<CryptoKeyMAC>(Bytes(std::string(32, 'm')))); });
    EXPECT_STREQ(e.what(), "CipherSymetricAuthenticatedBase: Non AES key in AES crypto");
    EXPECT_EQ(e.GetErrorNumber(), 6);
    EXPECT_THROW(mode.make(nullptr), CryptoException);
  }
}

struct GcmVector {
  std::string key, iv, plain, cipher, tag;
};

// Sealing under one key and then another, through the held key and raw keys
// given per call, never mixes the keys up; a key the mode refuses fails that
// call only.
TEST(AuthenticatedCipherTest, KeysGivenPerCallAreKeptApart) {
  RandomSource random;
  auto key = std::make_shared<CryptoKeyAES>(false, random);
  const auto other = CreateRandomByteArray(32);
  const std::string plain = "a packet of the secure channel";
  for (const auto& mode : Modes()) {
    auto cipher = mode.make(key);
    // Never sees the other key, so its decryption shows that cipher sealed under the held key,
    // also in rounds after a switch.
    auto fresh = mode.make(key);
    for (int round = 0; round < 3; ++round) {
      const auto sealed = cipher->Encrypt(Bytes(plain), random);
      const auto sealedOther = cipher->EncryptWithKey(Bytes(plain), other, random);
      EXPECT_EQ(Str(cipher->DecryptWithKey(sealedOther, other, random)), plain) << mode.name;
      EXPECT_EQ(Str(cipher->Decrypt(sealed, random)), plain) << mode.name;
      EXPECT_EQ(Str(fresh->Decrypt(sealed, random)), plain) << mode.name;
      EXPECT_EQ(Catch([&] { cipher->DecryptWithKey(sealed, other, random); }).GetErrorNumber(), 11) << mode.name;
      EXPECT_EQ(Catch([&] { cipher->Decrypt(sealedOther, random); }).GetErrorNumber(), 11) << mode.name;
    }
    // AES keys are 16, 24 or 32 bytes, so 20 is refused with 6, unlike a well-formed but wrong
    // key, which fails the tag check with 11.
    const auto badKey = Bytes(std::string(20, 'k'));
    EXPECT_EQ(Catch([&] { cipher->EncryptWithKey(Bytes(plain), badKey, random); }).GetErrorNumber(), 6) << mode.name;
    EXPECT_EQ(Catch([&] { cipher->DecryptWithKey(cipher->Encrypt(Bytes(plain), random), badKey, random); }).GetErrorNumber(), 6);
    EXPECT_EQ(Str(cipher->Decrypt(cipher->Encrypt(Bytes(plain), random), random)), plain) << mode.name;
  }
}

TEST(AuthenticatedCipherTest, OneCipherServesSeveralThreads) {
  RandomSource random;
  auto key = std::make_shared<CryptoKeyAES>(false, random);
  for (const auto& mode : Modes()) {
    auto cipher = mode.make(key);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      // t is copied because the loop changes it while threads run; the other captures are locals
      // that live until the joins below.
      threads.emplace_back([&, t] {
        RandomSource own;
        for (int i = 0; i < 100; ++i) {
          // Threads 0 to 2 cover lengths 1-100, 101-200 and 201-300, and thread 3 wraps back to
          // 1-100. Each thread has its own letter, so a mix-up shows even at equal lengths.
          const std::string plain(static_cast<std::size_t>(1 + (t * 100 + i) % 300), static_cast<char>('a' + t));
          try {
            if (Str(cipher->Decrypt(cipher->Encrypt(Bytes(plain), own), own)) != plain) ++failures;
          } catch (const CryptoException&) {
            // An exception leaving a thread's function would end the program, so it is counted
            // instead.
            ++failures;
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0) << mode.name;
  }
}

TEST(AuthenticatedCipherTest, GcmMatchesPublishedVectors) {
  const std::string p3 =
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
  const std::vector<GcmVector> vectors = {
      {"00000000000000000000000000000000", "000000000000000000000000", "00000000000000000000000000000000",
       "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
      {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", p3,
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
       "4d5c2af327cd64a62cf35abd2ba6fab4"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", p3,
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
       "b094dac5d93471bdec1a502270e3cc6c"},
  };
  RandomSource random;
  for (const auto& v : vectors) {
    CipherAESGCM gcm(Key(v.key));
    const std::string input = LE32(12) + FromHex(v.iv) + FromHex(v.cipher) + FromHex(v.tag);
    EXPECT_EQ(Hex(gcm.Decrypt(Bytes(input), random)), v.plain);
    // And through the raw-key entry.
    EXPECT_EQ(Hex(gcm.DecryptWithKey(Bytes(input), Bytes(FromHex(v.key)), random)), v.plain);
    // Sealing with the vector's IV as nonce writes the vector.
    FixedBytesSource nonce(FromHex(v.iv));
    EXPECT_EQ(Hex(gcm.Encrypt(Bytes(FromHex(v.plain)), nonce)), ToHex(input));
  }
}

TEST(AuthenticatedCipherTest, CcmMatchesIndependentVector) {
  RandomSource random;
  CipherAESCCM ccm(Key("404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"));
  // 0d000000 is the nonce length 13; then come 13 nonce bytes (10 to 1c), 24 body bytes and a
  // 16-byte tag, 57 in all.
  const std::string input = FromHex(
      "0d000000101112131415161718191a1b1c01062bf4043ac592bdfc256ea179be1e7f7b94c6d8c15d13caa2a1fb527ed36f356e404f39d529b8");
  EXPECT_EQ(Str(ccm.Decrypt(Bytes(input), random)), "authenticated AES packet");
  FixedBytesSource nonce(FromHex("101112131415161718191a1b1c"));
  EXPECT_EQ(Str(ccm.Encrypt(Bytes("authenticated AES packet"), nonce)), input);
}

}  // namespace

}  // namespace oxtest::cipher_symetric_authenticated_base_test
