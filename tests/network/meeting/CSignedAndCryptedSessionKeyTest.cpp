/*
 * Exercises the three binary forms in which a meeting issuer hands its session key to a
 * participant: making them, parsing them, checking them and failing at them. A key starts from the
 * fixture's session encryption, is turned into bytes by a Create helper, and is parsed again from
 * those bytes alone before a Check helper decrypts it, so nothing but the wire data joins the two
 * ends. This process plays both ends: its own legacy keys serve the first and second form, two
 * fixed test machine keys the third. The process keys must be generated and the machine keys
 * loaded before the first test runs. Other tests rebuild the layout by hand, with the participant
 * peer's code or with openssl, so that an error made alike in creating and checking would still
 * show.
 */
#include "network/meeting/CSignedAndCryptedSessionKey.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "encryption/crypto/CAESEncryption.h"
#include "encryption/crypto/CipherRSA.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/RandomSource.h"
#include "encryption/crypto/SignatureRSA.h"
#include "network/meeting/CSignedAndCryptedSessionKeyV1.h"
#include "network/meeting/CSignedAndCryptedSessionKeyV2.h"
#include "network/meeting/CSignedAndCryptedSessionKeyV3.h"
#include "platform/LittleEndian.h"
#include "tests/peers/keys/TestPkiKeys.h"
#include "tests/peers/partner/MeetingJoiner.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RequiredTool.h"

namespace oxtest::signed_and_crypted_session_key_test {
namespace {

using oxnetwork::CSignedAndCryptedSessionKey;
using oxnetwork::CSignedAndCryptedSessionKeyV1;
using oxnetwork::CSignedAndCryptedSessionKeyV2;
using oxnetwork::CSignedAndCryptedSessionKeyV3;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kIssuer = 100000001;
constexpr std::uint32_t kRecipient = 100000002;

// A tuple without a buffer becomes an empty vector, so a key that carries no data can be compared
// like any other.
Bytes BytesOf(const oxhelper::ByteArrayTuple& tuple) {
  return tuple.second ? Bytes(tuple.second.get(), tuple.second.get() + tuple.first) : Bytes();
}
oxhelper::ByteBuffer BufferOf(const Bytes& bytes) {
  oxhelper::ByteBuffer buffer = oxhelper::AllocateByteBuffer(bytes.size());
  // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
  if (!bytes.empty()) std::memcpy(buffer.get(), bytes.data(), bytes.size());
  return buffer;
}
CSignedAndCryptedSessionKey::Ptr Parse(const Bytes& bytes) {
  return CSignedAndCryptedSessionKey::FromBinaryData(static_cast<std::uint32_t>(bytes.size()), BufferOf(bytes));
}
// The index picks a fixed key, so the same index gives the same private key on every call: 0 is
// used for the issuer, 1 for the recipient.
std::shared_ptr<const oxencrypt::CryptoKey> MachineKey(std::size_t index) {
  oxencrypt::RandomSource random;
  return std::make_shared<oxencrypt::CryptoKeyRSA>(keys::TestMachinePrivateKey(index), random);
}
// Exports the public part and builds a new key object from it, so that code handed the result has
// only what the other device would hold and cannot lean on the private numbers.
std::shared_ptr<const oxencrypt::CryptoKey> PublicHalf(const std::shared_ptr<const oxencrypt::CryptoKey>& key) {
  oxencrypt::RandomSource random;
  return std::make_shared<oxencrypt::CryptoKeyRSA>(key->ExportPublicKey(), random);
}
// The encrypting direction's key and IV.
Bytes EncryptingKey(oxhelper::CAESEncryption& encryption) {
  Bytes bytes(48);
  std::uint32_t length = 48;
  // Without an encrypting key the result is empty, which cannot equal a real 48-byte value in the
  // comparisons below.
  if (!encryption.WriteEncryptionSessionKey(bytes.data(), length)) return {};
  return bytes;
}
// Selector 0 gives the key others encrypt to, selector 1 the key that verifies this process's
// signatures. The length goes in as the room available (512) and comes back as the bytes written,
// to which the blob is then cut.
Bytes OwnPublicBlob(int selector) {
  Bytes blob(512);
  std::uint32_t length = static_cast<std::uint32_t>(blob.size());
  EXPECT_TRUE(oxhelper::CEncryption::ExportOwnPublicKey(selector, blob.data(), length));
  blob.resize(length);
  return blob;
}

class CSignedAndCryptedSessionKeyTest : public ::testing::Test {
 protected:
  // Runs once, before any fixture is made: OwnPublicBlob exports the keys generated here, and the
  // machine keys are shared by all tests of the suite because no test changes them.
  static void SetUpTestSuite() {
    oxhelper::CEncryption::GeneratePrivateKeys();
    issuerKey = MachineKey(0);
    recipientKey = MachineKey(1);
  }
  static void TearDownTestSuite() {
    issuerKey.reset();
    recipientKey.reset();
  }
  // A new fixture is built for each test, so every test has its own random session key. The member
  // initialiser of the session runs before this body, although it stands last in the class.
  CSignedAndCryptedSessionKeyTest() { session->GenerateSessionKeys(); }

  // A V1 key from this device to itself (its own legacy keys on both ends).
  CSignedAndCryptedSessionKey::Ptr CreateV1(std::uint32_t issuer = kIssuer, std::uint32_t recipient = kRecipient) {
    // The partner's public key is read into a clone, which leaves the fixture's session with its
    // session keys only. A keyless session gives a keyless clone, which the last test relies on.
    auto encryption = session->Clone();
    const Bytes blob = OwnPublicBlob(0);
    EXPECT_TRUE(encryption->ReadPartnerPublicKey(blob.data(), static_cast<std::uint32_t>(blob.size())));
    return CSignedAndCryptedSessionKeyV1::Create(encryption, issuer, recipient);
  }
  // The checker is given only the signature key; the private key that decrypts is the process's
  // own. A failed assertion returns from this helper alone: the key then keeps its parsed state
  // and the caller's state comparison fails as well.
  static void CheckV1(CSignedAndCryptedSessionKey& key, std::uint32_t issuer = kIssuer,
                      std::uint32_t recipient = kRecipient) {
    oxhelper::CAESEncryption checker;
    const Bytes blob = OwnPublicBlob(1);
    ASSERT_TRUE(checker.ReadPartnerSignatureKey(blob.data(), static_cast<std::uint32_t>(blob.size())));
    CSignedAndCryptedSessionKeyV1::DecryptAndCheck(key, checker, issuer, recipient);
  }
  // Encrypts to the recipient's public key and signs with the issuer's private key; CheckV3 holds
  // the opposite halves.
  CSignedAndCryptedSessionKey::Ptr CreateV3(std::uint32_t issuer = kIssuer, std::uint32_t recipient = kRecipient) {
    return CSignedAndCryptedSessionKeyV3::Create(session, issuer, recipient, PublicHalf(recipientKey), issuerKey);
  }
  // The expected names are fixed here, so a test of a wrong name has to put that name into
  // CreateV3 rather than into the check.
  static void CheckV3(CSignedAndCryptedSessionKey& key) {
    CSignedAndCryptedSessionKeyV3::DecryptAndCheck(key, PublicHalf(issuerKey), recipientKey, kIssuer, kRecipient);
  }

  static inline std::shared_ptr<const oxencrypt::CryptoKey> issuerKey;
  static inline std::shared_ptr<const oxencrypt::CryptoKey> recipientKey;
  // The encryption whose key the created forms carry; a test may replace it before creating a key.
  std::shared_ptr<oxhelper::CAESEncryption> session = std::make_shared<oxhelper::CAESEncryption>();
};

// The lengths follow from the layout. The signed block is 4 + 4 bytes of names and 48 of key, 56
// in all. The second form adds a 128-byte signature and the version word: 56 + 128 + 4 = 188. The
// third has a 256-byte signature, so 312 bytes of plaintext; OAEP with SHA-1 fits at most 256 - 42
// = 214 into one 2048-bit block, hence two blocks and 4 + 512 = 516.
TEST_F(CSignedAndCryptedSessionKeyTest, EachFormHasItsLengthAndVersionWord) {
  auto wrapping = std::make_shared<oxhelper::CAESEncryption>();
  wrapping->GenerateSessionKeys();
  const struct {
    const char* name;
    CSignedAndCryptedSessionKey::Ptr key;
    std::uint32_t length;
    std::int32_t version;
  } cases[] = {
      {"V1", CreateV1(), 260, 1},
      {"V2", CSignedAndCryptedSessionKeyV2::Create(session, kIssuer, kRecipient, wrapping), 188, 2},
      {"V3", CreateV3(), 516, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.key);
    EXPECT_EQ(c.key->GetState(), CSignedAndCryptedSessionKey::kStateSuccess);
    EXPECT_EQ(c.key->GetVersion(), c.version);
    const Bytes bytes = BytesOf(c.key->GetBinaryData());
    // Has to stop the test on a mismatch, since the next line reads four bytes without looking at
    // the size.
    ASSERT_EQ(bytes.size(), c.length);
    // The version word is little-endian: version 2 is stored as 2, 0, 0, 0.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{static_cast<std::uint8_t>(c.version), 0, 0, 0}));
  }
}

// Parsing looks at the version word and not at the form's length: five bytes of version 1 and a
// bare version 3 word both reach state 8, parsed but not yet checked. Version 2 is recognised yet
// refused with state 3, and an unknown version is reported as 0 with state 7.
TEST_F(CSignedAndCryptedSessionKeyTest, ReceivedDataParsesByItsVersionWord) {
  const struct {
    const char* name;
    Bytes bytes;
    std::int32_t state;
    std::int32_t version;
    const wchar_t* log;
  } cases[] = {
      {"empty", {}, 0, 0, nullptr},
      {"three bytes", {1, 0, 0}, 0, 0, nullptr},
      {"version 1", {1, 0, 0, 0, 9}, 8, 1, nullptr},
      {"version 2", {2, 0, 0, 0, 9}, 3, 2, L"SignedAndCryptedSessionKey::FromBinaryData(): unexpected version 2"},
      {"version 3", {3, 0, 0, 0}, 8, 3, nullptr},
      {"version 4", {4, 0, 0, 0, 9}, 7, 0, L"SignedAndCryptedSessionKey::FromBinaryData(): unknown version 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const auto key = Parse(c.bytes);
    EXPECT_EQ(key->GetState(), c.state);
    EXPECT_EQ(key->GetVersion(), c.version);
    // Below four bytes there is no version word and the data is not kept; from four bytes on it is
    // kept unchanged, even when the version is refused.
    EXPECT_EQ(BytesOf(key->GetBinaryData()), c.bytes.size() < 4 ? Bytes() : c.bytes);
    // A null entry means that the log is not looked at, not that it must be empty.
    if (c.log) EXPECT_TRUE(log.Contains(c.log, 300));
  }
}

// The carried key lands in the encrypting direction of a new encryption,
// and only there.
TEST_F(CSignedAndCryptedSessionKeyTest, AVersionThreeKeyRoundTripsToTheSessionsKey) {
  // Only the bytes pass from the created key to the received one, so the session key found later
  // must have come out of the ciphertext.
  const auto received = Parse(BytesOf(CreateV3()->GetBinaryData()));
  const Bytes before = BytesOf(received->GetBinaryData());
  CheckV3(*received);
  EXPECT_EQ(received->GetState(), CSignedAndCryptedSessionKey::kStateSuccess);
  const auto carried = received->GetSymmetricEncryption();
  ASSERT_TRUE(carried);
  EXPECT_EQ(EncryptingKey(*carried), EncryptingKey(*session));
  Bytes decrypting(48);
  std::uint32_t length = 48;
  EXPECT_FALSE(carried->WriteDecryptionSessionKey(decrypting.data(), length));
  // The check leaves the received bytes as they were; the plaintext does not replace them.
  EXPECT_EQ(BytesOf(received->GetBinaryData()), before);
}

// Each step of the check in its order: the length before any decryption,
// the decryption, the names before the signature, the signature.
TEST_F(CSignedAndCryptedSessionKeyTest, AVersionThreeCheckStopsAtTheFirstFailingStep) {
  const Bytes good = BytesOf(CreateV3()->GetBinaryData());
  Bytes flipped = good;
  // Byte 100 lies in the first RSA block (bytes 4 to 259), so the OAEP decoding fails and the
  // check ends with state 2 before any name or signature is read.
  flipped[100] ^= 1;
  // A block whose signature covers other bytes, encrypted for the recipient.
  Bytes forged(4);
  {
    oxencrypt::RandomSource random;
    // The signed block by hand: issuer at 0, recipient at 4, the 48 key bytes from 8 on left zero.
    Bytes block(56, 0);
    oxplatform::PutUInt32LE(block.data(), kIssuer);
    oxplatform::PutUInt32LE(block.data() + 4, kRecipient);
    Bytes other = block;
    // Byte 20 belongs to the key bytes, so the two texts differ there only. The encrypted block
    // keeps the right names and gets past the name check, leaving the signature as the one step
    // that can refuse it.
    other[20] ^= 0xFF;
    oxencrypt::SignatureRSA_SHA2_512 signer(issuerKey);
    const auto signature = signer.Sign(oxhelper::CByteArrayWrapper(other.data(), other.size()), random);
    // The 56 bytes and the 256-byte signature make 312, which encrypt to 512; with the version
    // word the forgery is 516 bytes long and passes the length check too.
    block.insert(block.end(), signature.GetBuffer().get(), signature.GetBuffer().get() + signature.GetSize());
    oxencrypt::CipherRSA cipher(PublicHalf(recipientKey));
    const auto ciphertext = cipher.Encrypt(oxhelper::CByteArrayWrapper(block.data(), block.size()), random);
    forged[0] = 3;
    forged.insert(forged.end(), ciphertext.GetBuffer().get(), ciphertext.GetBuffer().get() + ciphertext.GetSize());
  }
  // The same made by the participant's own code.
  Bytes joinersForgery;
  {
    // The peer's code takes plain Crypto++ keys, so the numbers are carried over by encoding them
    // as DER and decoding them into a key of the wanted type.
    auto numbers = [](const auto& key) {
      CryptoPP::ByteQueue queue;
      key.DEREncode(queue);
      return queue;
    };
    CryptoPP::RSA::PrivateKey signer;
    CryptoPP::ByteQueue signerNumbers = numbers(*static_cast<const oxencrypt::CryptoKeyRSA&>(*issuerKey).GetPrivateKey());
    signer.BERDecode(signerNumbers);
    CryptoPP::RSA::PublicKey recipient;
    CryptoPP::ByteQueue recipientNumbers =
        numbers(*static_cast<const oxencrypt::CryptoKeyRSA&>(*recipientKey).GetPublicKey());
    recipient.BERDecode(recipientNumbers);
    // The 56 bytes of 0x33 are what gets signed in place of the real block, while the names and
    // the session key are right.
    joinersForgery = peers::MeetingJoiner::ThirdForm(kIssuer, kRecipient, EncryptingKey(*session), Bytes(56, 0x33),
                                                      signer, recipient);
  }
  const struct {
    const char* name;
    Bytes bytes;
    std::int32_t state;
    const wchar_t* log;
  } cases[] = {
      {"a signature the participant's code made over other bytes", joinersForgery, 4,
       L"CSignedAndCryptedSessionKeyV3::DecryptAndCheck: Verify failed"},
      {"another issuer", BytesOf(CreateV3(kIssuer + 5)->GetBinaryData()), 5, nullptr},
      {"another recipient", BytesOf(CreateV3(kIssuer, kRecipient + 5)->GetBinaryData()), 6, nullptr},
      {"a signature over other bytes", forged, 4, L"CSignedAndCryptedSessionKeyV3::DecryptAndCheck: Verify failed"},
      {"a flipped ciphertext byte", flipped, 2, L"CSignedAndCryptedSessionKeyV3::DecryptAndCheck(): Decrypt()"},
      {"515 bytes", Bytes(good.begin(), good.end() - 1), 3,
       L"CSignedAndCryptedSessionKeyV3::DecryptAndCheck(): wrong datalen=515"},
      {"517 bytes", [&] { Bytes longer = good; longer.push_back(0); return longer; }(), 3,
       L"CSignedAndCryptedSessionKeyV3::DecryptAndCheck(): wrong datalen=517"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const auto key = Parse(c.bytes);
    CheckV3(*key);
    EXPECT_EQ(key->GetState(), c.state);
    // Whatever step fails, no encryption may be left for a caller to pick up.
    EXPECT_FALSE(key->GetSymmetricEncryption());
    if (c.log) EXPECT_TRUE(log.Contains(c.log, 300));
  }
}

// The first form: round trip, names, length; the received data is never
// overwritten with the plaintext (which holds the session key).
TEST_F(CSignedAndCryptedSessionKeyTest, AVersionOneKeyIsCheckedOutsideTheReceivedData) {
  // Unlike the third form's test, the name cases here reuse one good key and change the names the
  // check expects; only the length case alters the bytes, cutting 260 to 259.
  const Bytes good = BytesOf(CreateV1()->GetBinaryData());
  const auto received = Parse(good);
  CheckV1(*received);
  EXPECT_EQ(received->GetState(), CSignedAndCryptedSessionKey::kStateSuccess);
  ASSERT_TRUE(received->GetSymmetricEncryption());
  EXPECT_EQ(EncryptingKey(*received->GetSymmetricEncryption()), EncryptingKey(*session));
  EXPECT_EQ(BytesOf(received->GetBinaryData()), good);

  const struct {
    const char* name;
    Bytes bytes;
    std::uint32_t issuer;
    std::uint32_t recipient;
    std::int32_t state;
  } cases[] = {
      {"another issuer", good, kIssuer + 1, kRecipient, 5},
      {"another recipient", good, kIssuer, kRecipient + 1, 6},
      {"259 bytes", Bytes(good.begin(), good.end() - 1), kIssuer, kRecipient, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = Parse(c.bytes);
    CheckV1(*key, c.issuer, c.recipient);
    EXPECT_EQ(key->GetState(), c.state);
    // The data stays as received after a failed check as well, including one that fails at the
    // names, after decryption.
    EXPECT_EQ(BytesOf(key->GetBinaryData()), c.bytes);
  }
}

// The second form is the first form's plaintext under the wrapping key.
TEST_F(CSignedAndCryptedSessionKeyTest, AVersionTwoKeyIsTheSignedBlockUnderTheWrappingKey) {
  Bytes wrappingKey(48);
  // A known pattern instead of generated keys, because the same 48 bytes must be loaded twice: as
  // the encrypting key here and as the decrypting key below. The product is cut to a byte, so
  // index 37 gives 259 - 256 = 3.
  for (std::size_t i = 0; i < wrappingKey.size(); ++i) wrappingKey[i] = static_cast<std::uint8_t>(i * 7);
  auto wrapping = std::make_shared<oxhelper::CAESEncryption>();
  ASSERT_TRUE(wrapping->ReadEncryptionSessionKey(wrappingKey.data(), 48));
  const auto key = CSignedAndCryptedSessionKeyV2::Create(session, kIssuer, kRecipient, wrapping);
  Bytes bytes = BytesOf(key->GetBinaryData());
  ASSERT_EQ(bytes.size(), 188u);
  oxhelper::CAESEncryption unwrapping;
  ASSERT_TRUE(unwrapping.ReadDecryptionSessionKey(wrappingKey.data(), 48));
  // Decrypts in place and skips the version word, which is not encrypted: 188 - 4 = 184 bytes.
  ASSERT_TRUE(unwrapping.Decrypt(bytes.data() + 4, 184, 0));
  // Offsets count the version word: issuer at 4, recipient at 8, key at 12 to 59, signature at 60
  // to 187.
  EXPECT_EQ(oxplatform::GetUInt32LE(bytes.data() + 4), kIssuer);
  EXPECT_EQ(oxplatform::GetUInt32LE(bytes.data() + 8), kRecipient);
  EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 60), EncryptingKey(*session));
  oxhelper::CAESEncryption checker;
  const Bytes blob = OwnPublicBlob(1);
  ASSERT_TRUE(checker.ReadPartnerSignatureKey(blob.data(), static_cast<std::uint32_t>(blob.size())));
  EXPECT_TRUE(checker.VerifySignature(bytes.data() + 4, 56, bytes.data() + 60, 128));
}

void SessionKeyTestWrite(const std::string& path, const Bytes& bytes) {
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // openssl opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}
template <typename Key>
void SessionKeyTestWriteDer(const std::string& path, const Key& key) {
  // A template because private and public keys are of different classes. The queue tells the
  // encoded size only after encoding, so the buffer is made afterwards.
  CryptoPP::ByteQueue queue;
  key.DEREncode(queue);
  Bytes der(static_cast<std::size_t>(queue.MaxRetrievable()));
  queue.Get(der.data(), der.size());
  SessionKeyTestWrite(path, der);
}

// Independent of the product's crypto classes: openssl opens a third-form
// key with the recipient's machine key (RSA-OAEP with SHA-1, block by block)
// and verifies the issuer's PSS signature (SHA-512, MGF1-SHA-512, salt 64).
TEST_F(CSignedAndCryptedSessionKeyTest, AVersionThreeKeyOpensAndVerifiesWithOpenssl) {
  // Under CI a missing openssl has already failed the test.
  if (!oxtest::ToolOnPath("openssl")) GTEST_SKIP() << "openssl not installed";
  const Bytes bytes = BytesOf(CreateV3()->GetBinaryData());
  ASSERT_EQ(bytes.size(), 516u);
  // The process ID keeps test processes that run at the same time out of each other's files.
  const std::string dir = ::testing::TempDir() + "/session-key-openssl-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const auto& recipient = static_cast<const oxencrypt::CryptoKeyRSA&>(*recipientKey);
  const auto& issuer = static_cast<const oxencrypt::CryptoKeyRSA&>(*issuerKey);
  SessionKeyTestWriteDer(dir + "/recipient.der", *recipient.GetPrivateKey());
  SessionKeyTestWriteDer(dir + "/issuer.der", *issuer.GetPublicKey());
  std::string plain;
  for (int block = 0; block < 2; ++block) {
    const std::string in = dir + "/block" + std::to_string(block);
    // Each 256-byte block is an RSA ciphertext of its own: bytes 4 to 259, then 260 to 515.
    // openssl opens one at a time and the plaintexts are joined in order.
    SessionKeyTestWrite(in, Bytes(bytes.begin() + 4 + 256 * block, bytes.begin() + 4 + 256 * (block + 1)));
    plain += oxtest::ToolOutput("openssl pkeyutl -decrypt -keyform DER -inkey " + dir +
                                "/recipient.der -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 -in " + in);
  }
  // 56 signed bytes and the 256-byte signature; the slices below depend on this size.
  ASSERT_EQ(plain.size(), 312u);
  const Bytes block(plain.begin(), plain.end());
  EXPECT_EQ(oxplatform::GetUInt32LE(block.data()), kIssuer);
  EXPECT_EQ(oxplatform::GetUInt32LE(block.data() + 4), kRecipient);
  EXPECT_EQ(Bytes(block.begin() + 8, block.begin() + 56), EncryptingKey(*session));
  SessionKeyTestWrite(dir + "/signed", Bytes(block.begin(), block.begin() + 56));
  SessionKeyTestWrite(dir + "/signature", Bytes(block.begin() + 56, block.end()));
  // With -rawin openssl hashes the signed file itself, so it gets the 56 bytes and not a digest of
  // them.
  const std::string verify = "openssl pkeyutl -verify -pubin -keyform DER -inkey " + dir +
                             "/issuer.der -rawin -digest sha512 -pkeyopt rsa_padding_mode:pss -pkeyopt "
                             "rsa_pss_saltlen:64 -pkeyopt rsa_mgf1_md:sha512 -in " +
                             dir + "/signed -sigfile " + dir + "/signature";
  EXPECT_NE(oxtest::ToolOutput(verify).find("Signature Verified Successfully"), std::string::npos);
  std::filesystem::remove_all(dir);
}

// A 1536-bit RSA key in the stored key form (header, then n, e and d).
std::shared_ptr<const oxencrypt::CryptoKey> SessionKeyTestShortKey() {
  CryptoPP::AutoSeededRandomPool rng;
  CryptoPP::InvertibleRSAFunction numbers;
  // 1536 bits give signatures of 192 bytes where the third form has room for exactly 256.
  numbers.Initialize(rng, 1536, 65537);
  const CryptoPP::Integer& n = numbers.GetModulus();
  const CryptoPP::Integer& e = numbers.GetPublicExponent();
  const CryptoPP::Integer& d = numbers.GetPrivateExponent();
  const std::size_t nLen = n.MinEncodedSize();
  const std::size_t eLen = e.MinEncodedSize();
  const std::size_t dLen = d.MinEncodedSize();
  // A 16-byte header, then the three numbers without gaps. The modulus takes 192 bytes and the
  // exponent 65537 three; the private exponent can come out shorter than the modulus, so its
  // length is measured and stored too.
  Bytes stored(16 + nLen + eLen + dLen, 0);
  // Header fields are written low byte first: a value of 403 becomes 0x93, 0x01.
  auto put16 = [&stored](std::size_t at, std::size_t value) {
    stored[at] = static_cast<std::uint8_t>(value);
    stored[at + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  put16(0, 8);
  // Counts what follows the first eight bytes: for 16 + 192 + 3 + 192 = 403 bytes in all it is
  // 395.
  put16(2, stored.size() - 8);
  put16(4, 2);  // private
  put16(6, 1);  // RSA
  put16(8, 8);
  put16(10, nLen);
  put16(12, eLen);
  put16(14, dLen);
  // Crypto++ writes the numbers high byte first, unlike the header fields above.
  n.Encode(stored.data() + 16, nLen);
  e.Encode(stored.data() + 16 + nLen, eLen);
  d.Encode(stored.data() + 16 + nLen + eLen, dLen);
  oxencrypt::RandomSource random;
  return std::make_shared<oxencrypt::CryptoKeyRSA>(oxhelper::CByteArrayWrapper(stored.data(), stored.size()), random);
}

// A signing key of another length signs with another length: no key is
// made from a signature that does not fill its 256 bytes (never a read past it).
TEST_F(CSignedAndCryptedSessionKeyTest, AnIssuerKeyOfAnotherLengthMakesNoThirdFormKey) {
  LogCapture log;
  const auto key =
      CSignedAndCryptedSessionKeyV3::Create(session, kIssuer, kRecipient, PublicHalf(recipientKey), SessionKeyTestShortKey());
  // Create still returns an object when it fails; the failure shows in its state and in the
  // missing data, so callers have to look at the state and not just at the pointer.
  EXPECT_EQ(key->GetState(), CSignedAndCryptedSessionKey::kStateSignatureFailed);
  EXPECT_EQ(key->GetBinaryData().first, 0u);
  EXPECT_TRUE(log.Contains(L"CSignedAndCryptedSessionKeyV3::Create(): Sign()", 300));
}

// A session encryption without keys makes no key: state 3 and no data.
TEST_F(CSignedAndCryptedSessionKeyTest, WithoutASessionKeyNothingIsMade) {
  // Must come before the two Create calls, which read this member: CreateV1 clones the keyless
  // encryption and CreateV3 passes it on directly.
  session = std::make_shared<oxhelper::CAESEncryption>();
  for (const auto& key : {CreateV1(), CreateV3()}) {
    EXPECT_EQ(key->GetState(), CSignedAndCryptedSessionKey::kStateWrongLength);
    EXPECT_EQ(key->GetBinaryData().first, 0u);
  }
}

}  // namespace
}  // namespace oxtest::signed_and_crypted_session_key_test
