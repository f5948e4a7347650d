// The stored form of keys: header checks, AES/MAC bodies, RSA packing and loading.
#include "CryptoTestSupport.h"

#include "core/runtime/CException.h"
#include "encryption/crypto/CryptoKey.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "tests/peers/keys/TestPkiKeys.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::crypto_key_test {

using namespace oxencrypt;
using oxtest::Bytes;
using oxtest::FromHex;
using oxtest::Hex;
using oxtest::Str;

namespace {

// Builds the 8-byte header of four 16-bit fields, low byte first whatever the host's byte order.
// Header(8, 32, 3, 2) gives 08 00 20 00 03 00 02 00. Nothing is checked against the body, so the
// tests can write lengths that do not fit it.
std::string Header(std::uint16_t headerSize, std::uint16_t dataLength, std::uint16_t flags, std::uint16_t kind) {
  std::string h;
  for (std::uint16_t v : {headerSize, dataLength, flags, kind}) {
    h.push_back(static_cast<char>(v & 0xFF));
    h.push_back(static_cast<char>(v >> 8));
  }
  return h;
}

// Runs f and requires a CryptoException with exactly this text and number, and code 5. FAIL
// returns from this helper only, so a loop in the caller goes on with its next case; an exception
// of another type is not caught and ends the calling test.
template <class F>
void ExpectCrypto(F&& f, const std::string& text, int number) {
  try {
    f();
    FAIL() << "no exception, expected " << text;
  } catch (const CryptoException& e) {
    EXPECT_EQ(std::string(e.what()), text);
    EXPECT_EQ(e.GetErrorNumber(), number);
    EXPECT_EQ(e.GetCode(), 5);
  }
}

std::shared_ptr<CryptoKeyRSA> SharedRSAKey() {
  // The static is built on the first call and then shared by the tests of the process, so the
  // costly RSA generation runs once. Tests must not change the key; those that need damaged data
  // alter copies of its exported form.
  static std::shared_ptr<CryptoKeyRSA> key = [] {
    oxtest::DeterministicRandomSource random("rsa key of the key tests");
    return std::make_shared<CryptoKeyRSA>(true, random);
  }();
  return key;
}

TEST(CryptoKeyTest, AesStoredFormLayout) {
  const std::string keyBytes = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  // Key material from random data may be longer than needed: the first 32 bytes become the key and
  // the rest is dropped.
  CryptoKeyAES fromRandom(true, Bytes(keyBytes + "extra bytes beyond the key"));
  const std::string stored = Str(fromRandom.ExportKey());
  // Reads as header size 8, length 0x0020 = 32, flags 3 (private 2 plus wrap 1) and kind 2.
  EXPECT_EQ(oxtest::ToHex(stored.substr(0, 8)), "0800200003000200");
  EXPECT_EQ(stored.substr(8), keyBytes);
  // A symmetric key has no public half, so this export is empty instead of throwing.
  EXPECT_TRUE(fromRandom.ExportPublicKey().IsEmpty());

  // The constructor without a flag reads the stored form, header included; the one with a flag
  // takes bare random data. Mixing them up would treat header bytes as key bytes.
  CryptoKeyAES loaded(Bytes(stored));
  EXPECT_EQ(Str(loaded.GetKey()), keyBytes);
  EXPECT_TRUE(loaded.GetWrapFlag());
  EXPECT_TRUE(loaded.IsPrivate());
  // Without the wrap flag only bit 0 goes away: the flags fall from 3 to 2 and the private bit
  // stays.
  EXPECT_EQ(oxtest::ToHex(Str(CryptoKeyAES(false, Bytes(keyBytes)).ExportKey()).substr(0, 8)), "0800200002000200");
}

TEST(CryptoKeyTest, AesKeyLengths) {
  // A length of 0 loads as well as the three AES sizes, so code that takes a loaded key cannot
  // assume that it has bytes.
  for (int n : {0, 16, 24, 32}) {
    CryptoKeyAES key(Bytes(Header(8, n, 2, 2) + std::string(n, 'k')));
    EXPECT_EQ(key.GetKey().GetSize(), n);
  }
  // The header's length agrees with the body here, so the refusal comes from the AES length check
  // and not from the header check.
  for (int n : {12, 40}) {
    ExpectCrypto([&] { CryptoKeyAES key(Bytes(Header(8, n, 2, 2) + std::string(n, 'k'))); },
                 "CryptoKeyAES: Invalid Keylength for AES Key: " + std::to_string(n), 3);
  }
  ExpectCrypto([] { CryptoKeyAES key(false, Bytes(std::string(31, 'r'))); },
               "CryptoKeyAES: randomData too short for AES Key: 31 (needs at least 32)", 3);
  // A header of another size is accepted when the lengths add up; unknown flag bits are ignored.
  CryptoKeyAES odd(Bytes(Header(10, 16, 0xFFF0, 2) + "xx" + std::string(16, 'q')));
  EXPECT_EQ(Str(odd.GetKey()), std::string(16, 'q'));
  EXPECT_FALSE(odd.IsPrivate());
  EXPECT_FALSE(odd.GetWrapFlag());
}

TEST(CryptoKeyTest, HeaderFailures) {
  struct Case {
    std::string data;
    std::string text;
  };
  // Seven bytes are one short of a header. The mismatch cases promise 25 bytes and hold 24,
  // promise 24 and hold 25, or promise far more than the 8 present. The last case is consistent (8
  // + 16 = 24), so it gets as far as the kind check, where the MAC loader refuses kind 2.
  const std::vector<Case> cases = {
      {"", "StoredDataKey::GetKeyType: invalid key (no header)"},
      {std::string(7, '\0'), "StoredDataKey::GetKeyType: invalid key (no header)"},
      {Header(8, 17, 2, 7) + std::string(16, 'k'), "StoredDataKey::GetKeyType: invalid key (header missmatch)"},
      {Header(8, 16, 2, 7) + std::string(17, 'k'), "StoredDataKey::GetKeyType: invalid key (header missmatch)"},
      {Header(0xFFFF, 0xFFFF, 2, 7), "StoredDataKey::GetKeyType: invalid key (header missmatch)"},
      {Header(8, 16, 2, 2) + std::string(16, 'k'), "StoredDataKey::GetKeyType: invalid keytype"},
  };
  for (const auto& c : cases)
    ExpectCrypto([&] { CryptoKeyMAC key(CryptoKeyMAC::StoredData{}, Bytes(c.data)); }, c.text, 3);
}

TEST(CryptoKeyTest, MacRoundTripAndTooLarge) {
  const std::string raw = "any length of MAC key";
  CryptoKeyMAC key(Bytes(raw));
  EXPECT_EQ(key.GetKind(), CryptoKey::kKindMAC);
  // The StoredData tag selects the loading constructor. Without it the same bytes, header and all,
  // would be taken as the raw MAC key.
  CryptoKeyMAC loaded(CryptoKeyMAC::StoredData{}, key.ExportKey());
  EXPECT_EQ(Str(loaded.GetKey()), raw);
  // The header holds the length in 16 bits, so 0xFFFF is the largest body it can describe. One
  // byte more is refused, with number 8 instead of the 3 of the load failures.
  ExpectCrypto([] { CryptoKeyMAC(Bytes(std::string(0x10000, 'x'))).ExportKey(); }, "Key too large", 8);
  EXPECT_EQ(CryptoKeyMAC(Bytes(std::string(0xFFFF, 'x'))).ExportKey().GetSize(), 0xFFFF + 8);
}

TEST(CryptoKeyTest, RsaPrivateAndPublicForms) {
  const auto key = SharedRSAKey();
  EXPECT_EQ(key->GetPublicKey()->GetModulus().BitCount(), 2048u);
  // The exponent 17 fits in one byte, which gives the |e| = 1 in the inner headers below.
  EXPECT_EQ(key->GetPublicKey()->GetPublicExponent(), CryptoPP::Integer(17L));
  oxtest::DeterministicRandomSource random;

  const std::string priv = Str(key->ExportKey());
  // Stored header: 8, length, private + wrap, kind 1; inner header: 8, |n| = 256, |e| = 1, |d|.
  EXPECT_EQ(oxtest::ToHex(priv.substr(4, 4)), "03000100");
  EXPECT_EQ(oxtest::ToHex(priv.substr(8, 6)), "080000010100");
  CryptoKeyRSA privLoaded(Bytes(priv), random);
  EXPECT_TRUE(privLoaded.IsPrivate());
  EXPECT_TRUE(privLoaded.GetWrapFlag());
  // The stored form carries n, e and d but no primes, so the loader has to recover them; their
  // product must be the modulus again.
  EXPECT_EQ(privLoaded.GetPrivateKey()->GetPrime1() * privLoaded.GetPrivateKey()->GetPrime2(),
            key->GetPublicKey()->GetModulus());
  // Loading and exporting again must reproduce the stored form byte for byte.
  EXPECT_EQ(Str(privLoaded.ExportKey()), priv);

  // The public form keeps the wrap bit, loses the private bit (flags 1) and states |d| = 0. Its
  // size is two headers of 8 bytes, 256 for n and 1 for e, 273 in total.
  const std::string pub = Str(key->ExportPublicKey());
  EXPECT_EQ(oxtest::ToHex(pub.substr(4, 4)), "01000100");
  EXPECT_EQ(oxtest::ToHex(pub.substr(8, 8)), "0800000101000000");
  EXPECT_EQ(pub.size(), 8u + 8u + 256u + 1u);
  CryptoKeyRSA pubLoaded(Bytes(pub), random);
  EXPECT_FALSE(pubLoaded.IsPrivate());
  EXPECT_FALSE(pubLoaded.GetPrivateKey());
  EXPECT_EQ(pubLoaded.GetPublicKey()->GetModulus(), key->GetPublicKey()->GetModulus());
  // Exporting the private form of a public-only key throws; it does not fall back to the public
  // form.
  EXPECT_THROW(pubLoaded.ExportKey(), CryptoException);
}

TEST(CryptoKeyTest, RsaLoadFailures) {
  oxtest::DeterministicRandomSource random;
  const auto key = SharedRSAKey();
  std::string priv = Str(key->ExportKey());
  std::string pub = Str(key->ExportPublicKey());

  // Byte 4 is the low byte of the outer flags. The two flag cases contradict the inner header:
  // private is claimed while |d| is 0, or denied while d is there.
  std::string privFlagOnPublic = pub;
  privFlagOnPublic[4] = 0x02;
  std::string publicFlagOnPrivate = priv;
  publicFlagOnPrivate[4] = 0x00;
  std::string wrongLength = pub;
  // Byte 10 is the low byte of |n| in the inner header, so 0x0100 becomes 0x0102 while the body
  // keeps its size.
  wrongLength[10] = 0x02;  // |n| = 258
  std::string badModulus = pub;
  // n starts at offset 16, after both headers, with its highest byte first. Offset 16 + 255 is
  // therefore its last byte, and flipping bit 0 makes the odd modulus even.
  badModulus[16 + 255] ^= 0x01;  // n even
  std::string badExponent = priv;
  // d starts after 16 bytes of headers, 256 of n and 1 of e; this hits its sixth byte. XOR
  // guarantees a change whatever the byte was, and the lengths stay valid, so only the arithmetic
  // can reveal it.
  badExponent[16 + 256 + 1 + 5] ^= 0x40;  // d changed

  struct Case {
    std::string data;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"", "StoredDataKeyRSA: empty key import"},
      {Header(8, 0, 2, 1), "UnpackKey: not enought data"},
      {Header(8, 16, 2, 2) + std::string(16, 'k'), "StoredDataKey::GetKeyType: invalid keytype"},
      {privFlagOnPublic, "UnpackKey: invalid header"},
      {publicFlagOnPrivate, "UnpackKey: invalid header"},
      {wrongLength, "UnpackKey: wrong length"},
      {badModulus, "StoredDataKeyRSA: invalid public key"},
      {badExponent, "Could not load PrivateKey, error: \"InvertibleRSAFunction: input is not a valid RSA private key\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ExpectCrypto([&] { CryptoKeyRSA k(Bytes(c.data), random); }, c.text, 3);
    // The test peers' load of a proved key refuses them alike.
    std::shared_ptr<const CryptoKeyRSA> proved;
    ExpectCrypto([&] { CryptoKeyRSA::LoadProvedForTesting(Bytes(c.data), random, proved); }, c.text, 3);
    // A refused load must leave the output pointer empty, so a caller cannot go on with a key.
    EXPECT_FALSE(proved);
  }
}

// The test deployment's committed keys pass the strict load: their primes are
// proved here once, so that the test peers load them with the numbers'
// consistency checked only (LoadProvedForTesting), and get the same keys.
TEST(CryptoKeyTest, TheCommittedTestKeysPassTheStrictLoad) {
  oxtest::DeterministicRandomSource random;
  std::vector<std::pair<std::string, oxhelper::CByteArrayWrapper>> committed = {
      {"root", keys::TestRootPrivateKey()}, {"CA", keys::TestCAPrivateKey()}};
  for (std::size_t i = 0; i < keys::TestMachineKeyCount(); ++i) {
    committed.emplace_back("machine " + std::to_string(i), keys::TestMachinePrivateKey(i));
  }
  for (const auto& [name, stored] : committed) {
    SCOPED_TRACE(name);
    const CryptoKeyRSA strict(stored, random);
    ASSERT_TRUE(strict.IsPrivate());
    EXPECT_EQ(strict.GetPublicKey()->GetModulus().BitCount(), 2048u);
    std::shared_ptr<const CryptoKeyRSA> proved;
    CryptoKeyRSA::LoadProvedForTesting(stored, random, proved);
    ASSERT_TRUE(proved);
    EXPECT_EQ(Str(proved->ExportKey()), Str(strict.ExportKey()));
    // The committed bytes must equal the export too, not just agree between the two loaders: the
    // files hold the very form that ExportKey writes.
    EXPECT_EQ(Str(proved->ExportKey()), Str(stored));
  }
}

TEST(CryptoKeyTest, RsaCraftedExponentsDoNotHang) {
  // n prime and d * e = 1 (mod n - 1): factoring from the exponents can never succeed.
  oxtest::DeterministicRandomSource random;
  // Nests the two headers around crafted numbers: the inner one gives the lengths of n, e and d,
  // the outer one the total, with the private flag and kind 1. For an 8-byte n and one byte each
  // of e and d, the inner part is 8 + 10 = 18 bytes.
  auto body = [](const std::string& n, const std::string& e, const std::string& d) {
    std::string inner = Header(8, n.size(), e.size(), d.size()) + n + e + d;
    return Header(8, inner.size(), 2, 1) + inner;
  };
  const std::string p = FromHex("ffffffffffffffc5");                   // 2^64 - 59, prime
  ExpectCrypto([&] { CryptoKeyRSA k(Bytes(body(p, "\x03", "\x01")), random); },
               "Could not load PrivateKey, error: \"InvertibleRSAFunction: input is not a valid RSA private key\"", 3);
  // With n = 15 and e = d = 1, d * e - 1 is 0. Zero stays even however often it is halved, so a
  // search that halves it until it is odd would not end; the load must refuse the key instead.
  ExpectCrypto([&] { CryptoKeyRSA k(Bytes(body(FromHex("0f"), "\x01", "\x01")), random); },
               "Could not load PrivateKey, error: \"InvertibleRSAFunction: input is not a valid RSA private key\"", 3);
}

}  // namespace

}  // namespace oxtest::crypto_key_test
