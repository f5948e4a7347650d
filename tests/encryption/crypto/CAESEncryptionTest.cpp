// Session encryption (AES-256-OFB), buddy session keys, password-based keys and
// the padded AES-CBC form of stored values, against SP 800-38A, RFC 6070 and
// vectors made with openssl and Python's hashlib.
#include "CryptoTestSupport.h"

#include "core/runtime/CException.h"
#include "encryption/crypto/AESHelpers.h"
#include "encryption/crypto/CAESEncryption.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace oxtest::caes_encryption_test {

using oxhelper::CAESEncryption;
using oxtest::Bytes;
using oxtest::FromHex;
using oxtest::Hex;
using oxtest::Str;
using oxtest::ToHex;

namespace {

// SP 800-38A F.4.5 (OFB-AES256.Encrypt).
const std::string kOfbKey = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const std::string kOfbIV = "000102030405060708090a0b0c0d0e0f";
// Four blocks of 16 bytes, enough to split the data inside a block and still have whole blocks
// after it.
const std::string kOfbPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const std::string kOfbCipher =
    "dc7e84bfda79164b7ecd8486985d38604febdc6740d20b3ac88f6ad82a4fb08d71ab47a086e86eedf39d1c5bba97c4080126141d67f37be8538f5a8be740e484";

// The 48-byte form in which session keys are read and written: 32 bytes of AES key followed by the
// 16-byte IV.
std::string SessionKey() { return FromHex(kOfbKey + kOfbIV); }

// The cipher works in place, so the data is taken by value and the caller's string stays as it
// was. A resync value of 0 continues the running key stream; any other value restarts it. Use it
// only where success is expected, since a refusal fails the test.
std::string Apply(CAESEncryption& e, bool encrypt, std::string data, std::uint64_t resync) {
  auto* p = reinterpret_cast<std::uint8_t*>(data.data());
  EXPECT_TRUE(encrypt ? e.Encrypt(p, data.size(), resync) : e.Decrypt(p, data.size(), resync));
  return data;
}

TEST(CAESEncryptionTest, OfbMatchesSp80038a) {
  CAESEncryption e;
  const std::string key = SessionKey();
  ASSERT_TRUE(e.ReadEncryptionSessionKey(reinterpret_cast<const std::uint8_t*>(key.data()), 48));
  const std::string plain = FromHex(kOfbPlain);
  // In pieces of 10, 6 and the rest: the key stream continues between calls.
  std::string out = Apply(e, true, plain.substr(0, 10), 0);
  // The first call ended 10 bytes into a block, so the 6 key stream bytes left over must have been
  // kept for this one. The third call then starts on a block boundary.
  out += Apply(e, true, plain.substr(10, 6), 0);
  out += Apply(e, true, plain.substr(16), 0);
  EXPECT_EQ(ToHex(out), kOfbCipher);

  // Each direction has its own key and stream position: this one begins at the IV although the
  // sending stream is already 64 bytes on.
  ASSERT_TRUE(e.ReadDecryptionSessionKey(reinterpret_cast<const std::uint8_t*>(key.data()), 48));
  EXPECT_EQ(ToHex(Apply(e, false, FromHex(kOfbCipher), 0)), kOfbPlain);
}

// A resync value takes the place of the first eight IV bytes, least significant byte first, and
// the last eight stay. The expected bytes come from that IV and not from the position the stream
// had reached.
TEST(CAESEncryptionTest, ResynchronisationRestartsFromTheIV) {
  CAESEncryption e;
  const std::string key = SessionKey();
  ASSERT_TRUE(e.ReadEncryptionSessionKey(reinterpret_cast<const std::uint8_t*>(key.data()), 48));
  const std::string block = FromHex(kOfbPlain.substr(0, 32));
  // Moves the stream off its start, so that a resync which merely continued it would give other
  // bytes.
  Apply(e, true, "advance the stream", 0);
  // openssl enc -aes-256-ofb with IV 05 00 00 00 00 00 00 00 08 .. 0f
  EXPECT_EQ(ToHex(Apply(e, true, block, 5)), "ff3bd0a02571f653a6dff5300ae525d4");
  // The same value must give the same bytes again, whatever was enciphered in between.
  EXPECT_EQ(ToHex(Apply(e, true, block, 5)), "ff3bd0a02571f653a6dff5300ae525d4");
}

// Follows a key from its creation to the peer: refused while there is none, generated, written out
// as a block, and read by the partner for the opposite direction.
TEST(CAESEncryptionTest, SessionKeysTravelBetweenPeers) {
  CAESEncryption device;
  CAESEncryption partner;
  std::string untouched = "no key yet";
  // Without a key the call fails and leaves the bytes as they are, so a caller that ignores the
  // result would still be holding plaintext.
  EXPECT_FALSE(device.Encrypt(reinterpret_cast<std::uint8_t*>(untouched.data()), untouched.size(), 0));
  EXPECT_EQ(untouched, "no key yet");
  std::uint8_t block[64];
  // Length goes in as the room available and comes out as the bytes written. Here the room is
  // ample, so the refusal is due to the missing key.
  std::uint32_t length = sizeof block;
  EXPECT_FALSE(device.WriteEncryptionSessionKey(block, length));
  device.GenerateSessionKeys();
  // One byte less than the 48 a block takes.
  length = 47;
  EXPECT_FALSE(device.WriteEncryptionSessionKey(block, length));
  length = sizeof block;
  ASSERT_TRUE(device.WriteEncryptionSessionKey(block, length));
  EXPECT_EQ(length, 48u);
  std::uint8_t other[48];
  std::uint32_t otherLength = sizeof other;
  ASSERT_TRUE(device.WriteDecryptionSessionKey(other, otherLength));
  // The two directions get different keys. With the same key and IV both would run the same key
  // stream.
  EXPECT_NE(std::string(reinterpret_cast<char*>(block), 48), std::string(reinterpret_cast<char*>(other), 48));
  // What the device sends with is what the partner receives with, so the encryption block goes
  // into the decryption side.
  ASSERT_TRUE(partner.ReadDecryptionSessionKey(block, 48));
  const std::string sealed = Apply(device, true, "stream data for the partner", 0);
  EXPECT_EQ(Apply(partner, false, sealed, 0), "stream data for the partner");

  oxtest::LogCapture log;
  // The length has to match exactly: a block with one byte too many is refused like one that is
  // too short.
  EXPECT_FALSE(partner.ReadDecryptionSessionKey(block, 47));
  EXPECT_FALSE(partner.ReadDecryptionSessionKey(block, 49));
  EXPECT_TRUE(log.Contains(L"Reading session key failed: not enough data", 100));
}

// The clone is made before anything is enciphered. Were the stream position copied, the clone
// would start at the IV again; since it is shared, the clone goes on at byte 16 and the joined
// output matches the vector.
TEST(CAESEncryptionTest, ClonesShareTheKeyStream) {
  CAESEncryption e;
  const std::string key = SessionKey();
  ASSERT_TRUE(e.ReadEncryptionSessionKey(reinterpret_cast<const std::uint8_t*>(key.data()), 48));
  auto clone = e.Clone();
  const std::string plain = FromHex(kOfbPlain);
  std::string out = Apply(e, true, plain.substr(0, 16), 0);
  out += Apply(*clone, true, plain.substr(16), 0);
  EXPECT_EQ(ToHex(out), kOfbCipher);
  // The AES key alone, without the 16 IV bytes of the session key block.
  EXPECT_EQ(clone->GetKeyLength(), 32u);
}

// Pieces processed side by side equal each processed alone with its resync
// value, in either direction (each under its own direction's key; the other
// direction holds another key): more pieces than one pass takes, lengths
// that end inside a block, empty ones and ones longer than the rest. The
// running key stream of the direction stays where it was.
TEST(CAESEncryptionTest, PiecesSideBySideMatchEachAlone) {
  const std::string key = SessionKey();
  std::string otherKey = key;
  // Changes each byte of key and IV, so that work done under the wrong direction's key cannot give
  // the expected bytes.
  for (char& c : otherKey) c = static_cast<char>(c ^ 0x5A);
  const auto read = [](CAESEncryption& e, bool encrypt, const std::string& block) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(block.data());
    return encrypt ? e.ReadEncryptionSessionKey(bytes, 48) : e.ReadDecryptionSessionKey(bytes, 48);
  };
  for (const bool encrypt : {true, false}) {
    SCOPED_TRACE(encrypt ? "enciphering" : "deciphering");
    CAESEncryption alone;
    CAESEncryption together;
    ASSERT_TRUE(read(alone, encrypt, key));
    ASSERT_TRUE(read(together, encrypt, key));
    ASSERT_TRUE(read(alone, !encrypt, otherKey));
    ASSERT_TRUE(read(together, !encrypt, otherKey));
    // 0 is the empty piece, 16 and 48 end on a block boundary, 1, 15, 17 and 31 do not, and 100000
    // goes on long after the others are finished.
    const std::vector<std::uint32_t> lengths{32756, 17, 0, 16, 1, 32756, 31, 48, 5000, 32756, 15, 100000};
    std::vector<std::string> expected;
    std::vector<std::string> data;
    std::vector<CAESEncryption::Piece> pieces;
    data.reserve(lengths.size());
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      std::string plain(lengths[i], '\0');
      for (std::size_t b = 0; b < plain.size(); ++b) plain[b] = static_cast<char>((b * 7 + i * 13) & 0xFF);
      // Starting from i + 1 keeps the value from being 0. The bits above the lower 32 make a
      // shortened resync value show: the first piece has 0x0000123400000001.
      const std::uint64_t resync = (i + 1) | (std::uint64_t{0x1234} << 32);
      expected.push_back(Apply(alone, encrypt, plain, resync));
      data.push_back(plain);
    }
    // A loop of its own, because the pieces hold raw pointers into the strings. They are taken
    // once the vector has its final size; if it grew, the strings would move, and short ones keep
    // their bytes inside the object.
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      pieces.push_back({reinterpret_cast<std::uint8_t*>(data[i].data()), lengths[i],
                        (i + 1) | (std::uint64_t{0x1234} << 32)});
    }
    // Takes 16 bytes from the running stream first, so that there is a position for the pieces to
    // disturb.
    Apply(together, encrypt, FromHex(kOfbPlain).substr(0, 16), 0);
    ASSERT_TRUE(encrypt ? together.EncryptPieces(pieces.data(), pieces.size())
                        : together.DecryptPieces(pieces.data(), pieces.size()));
    for (std::size_t i = 0; i < lengths.size(); ++i) EXPECT_EQ(ToHex(data[i]), ToHex(expected[i])) << "piece " << i;
    // The running key stream went on from where the first call left it.
    const std::string plain = FromHex(kOfbPlain);
    // Goes on at byte 16, which is hex digit 32 of the expected text. In OFB both directions apply
    // the same key stream, so the cipher text of the vector is right for deciphering too.
    EXPECT_EQ(ToHex(Apply(together, encrypt, plain.substr(16), 0)), kOfbCipher.substr(32));
  }
}

// Nothing is enciphered without a key, nor when a piece has no resync value
// (that piece alone would continue the running stream).
TEST(CAESEncryptionTest, PiecesNeedAKeyAndResyncValues) {
  std::string data = "sixteen bytes ok";
  CAESEncryption::Piece piece{reinterpret_cast<std::uint8_t*>(data.data()), 16, 3};
  CAESEncryption none;
  EXPECT_FALSE(none.EncryptPieces(&piece, 1));
  EXPECT_FALSE(none.DecryptPieces(&piece, 1));
  EXPECT_EQ(data, "sixteen bytes ok");
  CAESEncryption e;
  const std::string key = SessionKey();
  ASSERT_TRUE(e.ReadEncryptionSessionKey(reinterpret_cast<const std::uint8_t*>(key.data()), 48));
  // The first piece is good and the second has resync 0. Both point to the same bytes, which must
  // still be unchanged at the end: the pieces are checked before the first one is processed.
  CAESEncryption::Piece pieces[2] = {piece, {piece.data, 16, 0}};
  EXPECT_FALSE(e.EncryptPieces(pieces, 2));
  // Only the sending direction has a key.
  EXPECT_FALSE(e.DecryptPieces(&piece, 1));
  EXPECT_EQ(data, "sixteen bytes ok");
}

TEST(BuddySessionKeyTest, CbcWithZeroIV) {
  EXPECT_EQ(oxhelper::GetBuddySessionKeyLength(), 16u);
  const auto a = oxhelper::CreateBuddySessionKey();
  EXPECT_EQ(a.GetSize(), 16);
  // Two calls in a row must not give the same key.
  EXPECT_NE(Hex(a), Hex(oxhelper::CreateBuddySessionKey()));
  const std::string key = FromHex("000102030405060708090a0b0c0d0e0f");
  std::string data = "buddy command body 32 bytes long";
  auto* p = reinterpret_cast<std::uint8_t*>(data.data());
  ASSERT_TRUE(oxhelper::BuddySessionEncrypt(p, 32, reinterpret_cast<const std::uint8_t*>(key.data())));
  EXPECT_EQ(ToHex(data), "fca017680e88fdea2a9c2d683e0b1da06b726e30fd4e164e7d957ba952331015");  // openssl
  ASSERT_TRUE(oxhelper::BuddySessionDecrypt(p, 32, reinterpret_cast<const std::uint8_t*>(key.data())));
  EXPECT_EQ(data, "buddy command body 32 bytes long");
  // CBC works on whole blocks and nothing is padded here, so 31 bytes are refused. Callers bring
  // the length up first with RoundUpToBlock, for which 0 stays 0 and 17 becomes 32.
  EXPECT_FALSE(oxhelper::BuddySessionEncrypt(p, 31, reinterpret_cast<const std::uint8_t*>(key.data())));
  for (auto [in, out] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {1, 16}, {16, 16}, {17, 32}, {31, 32}})
    EXPECT_EQ(oxhelper::RoundUpToBlock(in), out);
}

// Password and salt are raw bytes and may contain zeros; the key is hex, and half its length is
// the number of bytes to derive.
struct Pbkdf2Vector {
  std::string password, salt;
  unsigned int iterations;
  std::string key;
};

TEST(KeyDerivationTest, Pbkdf2MatchesRfc6070) {
  // The key lengths matter as well: SHA-1 gives 20 bytes, so the 25-byte key needs a second block
  // and the 16-byte one cuts the first. The last vector passes explicit lengths because its zero
  // bytes would otherwise end the strings early.
  const std::vector<Pbkdf2Vector> vectors = {
      {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const auto& v : vectors) {
    std::string key(v.key.size() / 2, '\0');
    oxhelper::Pbkdf2HmacSha1(reinterpret_cast<const std::uint8_t*>(v.password.data()), v.password.size(),
                             reinterpret_cast<const std::uint8_t*>(v.salt.data()), v.salt.size(), v.iterations,
                             reinterpret_cast<std::uint8_t*>(key.data()), key.size());
    EXPECT_EQ(ToHex(key), v.key);
  }
}

TEST(KeyDerivationTest, DeriveKeyFromPasswordMatchesHashlib) {
  // hashlib.pbkdf2_hmac('sha1', pw.encode('utf-16-le'), sha1(pack('<I', salt)).digest(), 1000, 32)
  std::uint8_t key[32];
  // Going in as 0 it asks for no particular length: the full 32 bytes are derived and reported
  // back.
  std::uint32_t length = 0;
  ASSERT_TRUE(oxhelper::DeriveKeyFromPassword(L"Meeting-Pa\u00dfwort", 0x12345678, key, length));
  EXPECT_EQ(length, 32u);
  EXPECT_EQ(ToHex(std::string(reinterpret_cast<char*>(key), 32)), "8fe63c65ad37f55b1b60a00137c7968b8cc72ff51c21dc877ea489c48a7081cd");
  length = 32;
  // An empty password and a salt of 0 are valid input and give a key like any other.
  ASSERT_TRUE(oxhelper::DeriveKeyFromPassword(L"", 0, key, length));
  EXPECT_EQ(ToHex(std::string(reinterpret_cast<char*>(key), 32)), "fde2d5471fe7636313946b3fabfab93f42bca219caf1cae89c9b8bbfc1f776ea");
  std::uint8_t shortKey[16];
  length = 16;
  // A shorter request gives the beginning of the same key, here the first 16 of the 32 bytes
  // above.
  ASSERT_TRUE(oxhelper::DeriveKeyFromPassword(L"Meeting-Pa\u00dfwort", 0x12345678, shortKey, length));
  EXPECT_EQ(ToHex(std::string(reinterpret_cast<char*>(shortKey), 16)), "8fe63c65ad37f55b1b60a00137c7968b");
}

TEST(PaddedByteArrayTest, LayoutAndRoundTrip) {
  const auto key = Bytes(std::string(32, 'K'));
  // The size is 16 bytes of IV plus the padded text. Padding adds at least one byte, so 15 gives
  // 16 + 16 = 32, while 16 fills its block, needs another for the padding and gives 16 + 32 = 48.
  for (auto [in, out] : std::vector<std::pair<int, int>>{{1, 32}, {15, 32}, {16, 48}, {17, 48}, {100, 128}}) {
    const std::string plain(in, 'd');
    const auto sealed = oxhelper::EncryptByteArrayWithPadding(Bytes(plain), key);
    EXPECT_EQ(sealed.GetSize(), out) << in;
    EXPECT_EQ(Str(oxhelper::DecryptByteArrayWithPadding(sealed, key)), plain);
    EXPECT_NE(Hex(sealed), Hex(oxhelper::EncryptByteArrayWithPadding(Bytes(plain), key))) << "random IV";
  }
  // Empty input gives empty output in both directions instead of a lone padding block or the error
  // for short input.
  EXPECT_TRUE(oxhelper::EncryptByteArrayWithPadding(oxhelper::CByteArrayWrapper(), key).IsEmpty());
  EXPECT_TRUE(oxhelper::DecryptByteArrayWithPadding(oxhelper::CByteArrayWrapper(), key).IsEmpty());
  // openssl enc -aes-256-cbc (PKCS #7) with key 00..1f, IV prepended.
  const auto stored = Bytes(FromHex("00112233445566778899aabbccddeeffdcd3089da39c0781fb578515d058f185ad49bf09ea6af2b3ae157fe57b8ddb54"));
  std::string k;
  for (int i = 0; i < 32; ++i) k.push_back(static_cast<char>(i));
  EXPECT_EQ(Str(oxhelper::DecryptByteArrayWithPadding(stored, Bytes(k))), "stored settings value");
}

TEST(PaddedByteArrayTest, Failures) {
  const auto key = Bytes(std::string(32, 'K'));
  struct Case {
    int length;
    std::string text;
  };
  // The least that can be valid is the IV and one block, 32 bytes, so 31 and 1 are too short. 40
  // is long enough but leaves 8 bytes after two full blocks.
  const std::vector<Case> cases = {
      {31, "DecryptByteArrayWithPadding: Invalid Ciphertext, ciphertext too short"},
      {1, "DecryptByteArrayWithPadding: Invalid Ciphertext, ciphertext too short"},
      {40, "DecryptByteArrayWithPadding: Invalid Ciphertext length, not multiple of blocksize : 40"},
  };
  for (const auto& c : cases) {
    try {
      oxhelper::DecryptByteArrayWithPadding(Bytes(std::string(c.length, 'x')), key);
      // Reached only if nothing was thrown. The exception is caught by hand because its text and
      // code are checked too.
      FAIL() << c.length;
    } catch (const oxhelper::CEncryptionError& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
      EXPECT_EQ(e.GetCode(), 5);
    }
  }
  // Wrong key: the padding does not check (or, rarely, yields garbage); a bad key length always fails.
  const auto sealed = oxhelper::EncryptByteArrayWithPadding(Bytes("value"), key);
  try {
    // A 31-byte key is no AES key size, so this fails before the padding matters, and with the
    // cipher's own message.
    oxhelper::DecryptByteArrayWithPadding(sealed, Bytes(std::string(31, 'K')));
    FAIL();
  } catch (const oxhelper::CEncryptionError& e) {
    // Finding the text at position 0 makes this a test of the beginning; what the cipher reports
    // follows after the quote.
    EXPECT_EQ(std::string(e.what()).rfind("StoredDataCipherAES: Invalid Ciphertext, error: \"", 0), 0u) << e.what();
  }
  std::string tampered = Str(sealed);
  tampered.back() ^= 0x55;
  EXPECT_THROW(oxhelper::DecryptByteArrayWithPadding(Bytes(tampered), key), oxhelper::CEncryptionError);
}

}  // namespace

}  // namespace oxtest::caes_encryption_test
