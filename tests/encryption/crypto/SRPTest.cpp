// SRP arithmetic against RFC 5054's group and values computed by Python, the
// server step against an independent client-side computation, and the
// password helper over a recording settings double.
#include "CryptoTestSupport.h"

#include "core/runtime/CException.h"
#include "encryption/crypto/CSRPPasswordHelper.h"
#include "encryption/crypto/SRP.h"
#include "platform/DeviceProfile.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cryptopp/nbtheory.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>

namespace oxtest::srp_test {

using oxclientbase::CSRPPasswordHelper;
using oxencrypt::SRP;
using oxtest::Bytes;
using oxtest::FromHex;
using oxtest::Hex;
using oxtest::Str;
using CryptoPP::Integer;

namespace {

// RFC 5054 appendix A, 2048-bit group (as built into OpenSSL's SRP support).
const char kRfc5054N[] = "AC6BDB41324A9A9BF166DE5E1389582FAF72B6651987EE07FC3192943DB56050A37329CBB4A099ED8193E0757767A13DD52312AB4B03310DCD7F48A9DA04FD50E8083969EDB767B0CF6095179A163AB3661A05FBD5FAAAE82918A9962F0B93B855F97993EC975EEAA80D740ADBF4FF747359D041D5C33EA71D281E446B14773BCA97B43A23FB801676BD207A436C6481F1D2B9078717461A5B9D32E688F87748544523B524B0D57D5EA77A2775D2ECFA032CFBDBF52FB3786160279004E57AE6AF874E7303CE53299CCC041C7BC308D82A5698F3A8D0C38271AE35F8E9DBFBB694B5C803D89F7AE435DE236D525F54759B65E372FCD68EF20FA7111F9E4AFF73";

// Returns the raw 64 digest bytes, not hex, so that digests can be nested, appended to a salt and
// cut with substr exactly as the protocol does.
std::string Sha512(const std::string& data) {
  std::string digest(64, '\0');
  CryptoPP::SHA512().CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()),
                                     reinterpret_cast<const CryptoPP::byte*>(data.data()), data.size());
  return digest;
}

// Reads the bytes as an unsigned big-endian number, so leading zero bytes do not change the value.
Integer FromString(const std::string& bytes) {
  return Integer(reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
}

// Writes the shortest big-endian form, without leading zeros. The length matters because these
// bytes are hashed: S with an extra zero byte in front would give a different key. Zero still
// takes one byte.
std::string ToString(const Integer& value) {
  std::string out(value.MinEncodedSize(), '\0');
  value.Encode(reinterpret_cast<CryptoPP::byte*>(out.data()), out.size());
  return out;
}

// The "0x" prefix makes Crypto++ read the digits as hexadecimal.
TEST(SRPTest, GroupIsRfc5054) {
  EXPECT_EQ(SRP::GetN(), Integer((std::string("0x") + kRfc5054N).c_str()));
  EXPECT_EQ(SRP::GetN().BitCount(), 2048u);
  EXPECT_EQ(SRP::GetG(), Integer(2L));
}

TEST(SRPTest, VerifierMatchesPython) {
  // pow(2, x, N) with x = first 20 bytes of sha512(salt + sha512(identifier ":" password))
  const auto salt = Bytes(FromHex("0102030405060708"));
  // The non-ASCII letter in the password ties the expected value to the way wide characters become
  // bytes before hashing, which plain ASCII would hardly test.
  const auto v = SRP::CreatePasswordVerifier(salt, L"device-identifier", L"s3cret-P\u00e4ssword");
  EXPECT_EQ(Hex(v), "6fcf9b85cbea909fa0c1020cf3029671a480ec74640f7a9d00c556005b9a489fb77036f2c5e0bb9f23def0e257c02e433821d78e30cd75ecfbd87aaa6627b65229ebcbb07ed5e92b6452fad5448b7c6370e099088b537862a09931bb5b98afca25961cd8885983583b7e5cc17715152e48c4eff271bcea7cbf2aa36fbad71ad80fd2503ffed896a9c604ef402d7cf75e73850a16f90abd25bd937d2d149ca6c21b2d653d2da4f32bae41c911209df6e0eb5dc0519906b9941e9ff08346d3fc4b4f42040e60562a6f98892e3d718ff930dfe07208875da0ae204820b8f079fbd1f0ab92b9b933c243ba65cc6de04fe25fe2784717c5c1dbd67b63c5b2740db03d");
  // Equal inputs must give an equal verifier, as nothing random goes in. Changing only the case of
  // the identifier's last letter must change it, so identifiers are not case-folded.
  EXPECT_EQ(Hex(SRP::CreatePasswordVerifier(salt, L"device-identifier", L"s3cret-P\u00e4ssword")), Hex(v));
  EXPECT_NE(Hex(SRP::CreatePasswordVerifier(salt, L"device-identifieR", L"s3cret-P\u00e4ssword")), Hex(v));
  // A try block instead of EXPECT_THROW, because both the text and the error number of the
  // exception are compared. FAIL() leaves the test if nothing is thrown.
  try {
    SRP::CreatePasswordVerifier(salt, L"device-identifier", L"");
    FAIL();
  } catch (const oxencrypt::CryptoException& e) {
    EXPECT_STREQ(e.what(), "SRP::CreatePasswordVerifier: SRP with empty password");
    EXPECT_EQ(e.GetErrorNumber(), 12);
  }
}

// Plays the client with plain Crypto++ arithmetic and compares keys. The client knows a and x, the
// server knows b and v, and both reach the same S only if they agree on u, on the group and on
// every byte encoding. The client subtracts g^x itself, without the multiplier k that RFC 5054
// puts in front of it.
TEST(SRPTest, ServerKeyEqualsClientKey) {
  const auto salt = Bytes("saltsalt");
  const std::wstring identifier = L"id";
  const std::wstring password = L"pw";
  const auto v = SRP::CreatePasswordVerifier(salt, identifier, password);
  const Integer& n = SRP::GetN();
  // x is the first 20 bytes of sha512(salt + inner digest), where the inner digest goes in as 64
  // raw bytes. Checking v against g^x first separates a wrong verifier from a wrong server step
  // below.
  const Integer x = FromString(Sha512(std::string("saltsalt") + Sha512("id:pw")).substr(0, 20));
  ASSERT_EQ(FromString(Str(v)), a_exp_b_mod_c(Integer(2L), x, n));

  CryptoPP::AutoSeededRandomPool rng;
  for (int round = 0; round < 3; ++round) {
    // Each round draws a new a between 2 and n - 1, so the comparison does not hang on one lucky
    // value.
    const Integer a(rng, Integer(2L), n - 1);
    const Integer bigA = a_exp_b_mod_c(Integer(2L), a, n);
    oxhelper::CByteArrayWrapper bigB;
    oxhelper::CByteArrayWrapper key;
    ASSERT_TRUE(SRP::CreateChallengeAndSecret(Bytes(ToString(bigA)), v, bigB, key));
    EXPECT_EQ(key.GetSize(), 32);
    // u is hashed from B as transmitted, so a padded B would lead to another u.
    EXPECT_NE(Str(bigB)[0], '\0') << "minimal big-endian form";
    // Client: u from B; S = (B - g^x)^(a + u x) mod N.
    const Integer u = FromString(Sha512(Str(bigB)).substr(0, 4));
    // B may be smaller than g^x, which makes the difference negative. The Crypto++ remainder is
    // still between 0 and n - 1: with n = 23, B = 3 and g^x = 8, -5 % 23 gives 18.
    const Integer base = (FromString(Str(bigB)) - a_exp_b_mod_c(Integer(2L), x, n)) % n;
    // The exponent is left unreduced. Reducing it modulo n would change the result, since
    // exponents repeat modulo a divisor of n - 1, not modulo n.
    const Integer s = a_exp_b_mod_c(base, a + u * x, n);
    // The key is the first 32 of the 64 bytes of a double SHA-512 over the minimal form of S.
    EXPECT_EQ(Hex(key), oxtest::ToHex(Sha512(Sha512(ToString(s))).substr(0, 32)));
  }
}

// If A is 0 modulo N, the secret is 0 whatever the password is. N, 2N, an empty value and four
// zero bytes all stand for that case, so the check must look at the remainder and not just compare
// A with zero.
TEST(SRPTest, ClientValueZeroModuloNIsRefused) {
  const auto v = SRP::CreatePasswordVerifier(Bytes("salt"), L"id", L"pw");
  oxhelper::CByteArrayWrapper bigB;
  oxhelper::CByteArrayWrapper key;
  const Integer& n = SRP::GetN();
  EXPECT_FALSE(SRP::CreateChallengeAndSecret(Bytes(ToString(n)), v, bigB, key));
  EXPECT_FALSE(SRP::CreateChallengeAndSecret(Bytes(ToString(n * 2)), v, bigB, key));
  EXPECT_FALSE(SRP::CreateChallengeAndSecret(oxhelper::CByteArrayWrapper(), v, bigB, key));
  EXPECT_FALSE(SRP::CreateChallengeAndSecret(Bytes(std::string(4, '\0')), v, bigB, key));
  // N + 1 leaves the remainder 1 and is accepted, so a value above N is not refused for its size.
  ASSERT_TRUE(SRP::CreateChallengeAndSecret(Bytes(ToString(n + 1)), v, bigB, key));
  // With A = 1 the secret is v^(u b) = (B - g^b)^(u b): check against A = 1 given directly.
  oxtest::DeterministicRandomSource sameB;
  // Each call gets its own source so that both draw the same b. With one shared source the second
  // call would continue where the first stopped, and neither B nor the keys could be compared.
  oxtest::DeterministicRandomSource sameB2;
  oxhelper::CByteArrayWrapper b1, k1, b2, k2;
  ASSERT_TRUE(SRP::CreateChallengeAndSecret(Bytes(ToString(n + 1)), v, b1, k1, sameB));
  ASSERT_TRUE(SRP::CreateChallengeAndSecret(Bytes("\x01"), v, b2, k2, sameB2));
  EXPECT_EQ(Hex(b1), Hex(b2));
  // The keys agree although A was sent in two encodings, because u comes from B alone and only A
  // modulo N enters the secret.
  EXPECT_EQ(Hex(k1), Hex(k2));
}

// The tests pass m_settings explicitly. The device profile and the registered settings, however,
// are shared by the whole process and have to be put back after each test.
class SRPPasswordHelperTest : public ::testing::Test {
 protected:
  // Without this, a vendor identifier or registered settings would leak into the next test, and
  // the one that expects no registered settings would depend on the test order.
  void TearDown() override {
    oxplatform::ResetDeviceProfile();
    oxclientbase::RegisterSRPPasswordSettings(nullptr);
  }
  // Changes only the vendor identifier and keeps the rest of the current profile. Passing nullopt
  // leads to the fallback identifier.
  void SetVendor(std::optional<std::string> id) {
    auto profile = oxplatform::GetDeviceProfile();
    profile.vendorIdentifier = std::move(id);
    oxplatform::SetDeviceProfile(profile);
  }
  oxtest::RecordingSRPSettings m_settings;
};

TEST_F(SRPPasswordHelperTest, IdentifierFromVendorIdentifier) {
  SetVendor("0C1A2B3C-4D5E-6F70-8192-A3B4C5D6E7F8");
  // base64(sha512("4" + vendor identifier)), computed with Python.
  const std::wstring expected = L"AgeXX9CRxw00dc7VbMSHwIij3BlgHs3dgbl8Ouq/bjhfvRdz7tm2bWNaabWj9SZFmtqzJAUDmGLp3/hJKZd6xw==";
  EXPECT_EQ(CSRPPasswordHelper::GetMyIdentifier(m_settings), expected);
  // HashIdentifier adds no prefix itself, so the leading "4" is already part of the argument here.
  EXPECT_EQ(CSRPPasswordHelper::HashIdentifier(L"40C1A2B3C-4D5E-6F70-8192-A3B4C5D6E7F8"), expected);
  // 64 digest bytes make 22 base64 groups of 4 characters, 88 in all, with "==" at the end and no
  // line break.
  EXPECT_EQ(expected.size(), 88u);
}

TEST_F(SRPPasswordHelperTest, PredefinedIdentifierOfCustomisedBuild) {
  SetVendor("VENDOR");
  m_settings.bytes[L"CKQPasswordData"] = "predefined";
  m_settings.texts[L"CKQPasswordId"] = L"predefined-identifier";
  const std::wstring fromVendor = CSRPPasswordHelper::HashIdentifier(L"4VENDOR");
  EXPECT_EQ(CSRPPasswordHelper::GetMyIdentifier(m_settings), fromVendor) << "edition 3 only";
  m_settings.edition2_3 = true;
  m_settings.edition3_11_12_24 = true;
  EXPECT_EQ(CSRPPasswordHelper::GetMyIdentifier(m_settings), L"predefined-identifier");
  // With the password data still there but its identifier gone, the vendor identifier is used
  // again and a line at level 400 reports it.
  m_settings.texts.erase(L"CKQPasswordId");
  oxtest::LogCapture log;
  EXPECT_EQ(CSRPPasswordHelper::GetMyIdentifier(m_settings), fromVendor);
  EXPECT_TRUE(log.Contains(L"CSRPPasswordHelper::GetMyIdentifier: CKQ with predefined password without srp identifier", 400));
}

// A verifier depends on the identifier, so a random one must be stored together with the first
// verifier, or that verifier could never be matched again. Asking for the identifier does not
// store it.
TEST_F(SRPPasswordHelperTest, FallbackIdentifierIsKept) {
  SetVendor(std::nullopt);
  oxtest::LogCapture log;
  const std::wstring first = CSRPPasswordHelper::GetMyIdentifier(m_settings);
  const std::wstring second = CSRPPasswordHelper::GetMyIdentifier(m_settings);
  EXPECT_NE(first, second) << "random fallbacks differ until one is stored";
  EXPECT_TRUE(log.Contains(L"CSRPPasswordHelper::GetMyIdentifier: using fallback", 200));

  const auto stored = CSRPPasswordHelper::CreatePasswordVerifier(L"session password", m_settings);
  // Exactly one write, although the identifier was requested twice before: only creating the
  // verifier stores it.
  ASSERT_EQ(m_settings.writes.size(), 1u);
  EXPECT_EQ(m_settings.writes[0].first, L"SRPPasswordMachineIdentifier");
  const std::wstring identifier = m_settings.writes[0].second;
  EXPECT_EQ(CSRPPasswordHelper::GetMyIdentifier(m_settings), identifier);
  EXPECT_EQ(CSRPPasswordHelper::GetMyIdentifier(m_settings), identifier);

  const auto record = CSRPPasswordHelper::DeserializePasswordVerifier(stored);
  ASSERT_TRUE(record.IsValid());
  EXPECT_EQ(record.salt.GetSize(), 8);
  // Recomputing from the stored salt and identifier shows that the identifier written to the
  // settings is the one that went into the verifier.
  EXPECT_EQ(Hex(record.verifier), Hex(SRP::CreatePasswordVerifier(record.salt, identifier, L"session password")));
}

TEST_F(SRPPasswordHelperTest, EmptyPasswordAndRegisteredSettings) {
  SetVendor("VENDOR");
  // The helper answers an empty password with an empty result and writes nothing, whereas
  // SRP::CreatePasswordVerifier throws.
  EXPECT_TRUE(CSRPPasswordHelper::CreatePasswordVerifier(L"", m_settings).IsEmpty());
  EXPECT_TRUE(m_settings.writes.empty());
  EXPECT_TRUE(CSRPPasswordHelper::CreatePasswordVerifier(L"pw").IsEmpty()) << "no settings registered";
  auto registered = std::make_shared<oxtest::RecordingSRPSettings>();
  oxclientbase::RegisterSRPPasswordSettings(registered);
  const auto stored = CSRPPasswordHelper::CreatePasswordVerifier(L"pw");
  EXPECT_TRUE(CSRPPasswordHelper::DeserializePasswordVerifier(stored).IsValid());
  ASSERT_EQ(registered->writes.size(), 1u);
  // The identifier is stored even when it comes from the vendor identifier and is not random.
  EXPECT_EQ(registered->writes[0].second, CSRPPasswordHelper::HashIdentifier(L"4VENDOR"));
}

TEST(SRPPasswordVerifierRecordTest, SerializedForm) {
  oxauthentication::SRPPasswordVerifier record{Bytes("VVV"), Bytes("SS")};
  const auto stored = CSRPPasswordHelper::SerializePasswordVerifier(record);
  // The verifier comes first, then the salt, each behind a 4-byte little-endian length: 3 becomes
  // 03000000, followed by "VVV" as 565656.
  EXPECT_EQ(Hex(stored), "03000000" "565656" "02000000" "5353");
  const auto back = CSRPPasswordHelper::DeserializePasswordVerifier(stored);
  EXPECT_EQ(Str(back.verifier), "VVV");
  EXPECT_EQ(Str(back.salt), "SS");

  // Writing refuses an empty part, although reading accepts one.
  EXPECT_THROW(CSRPPasswordHelper::SerializePasswordVerifier({Bytes("V"), oxhelper::CByteArrayWrapper()}),
               oxhelper::CSerializationException);
  const std::string good = Str(stored);
  // The good record has 4 + 3 + 4 + 2 = 13 bytes. The bad ones stop inside the second length
  // field, carry a byte too many or too few, or claim more than is there. In 0400000000000000 the
  // verifier takes the last four bytes, which leaves nothing for the salt length.
  for (const std::string& bad : {good.substr(0, 7), good + "x", good.substr(0, good.size() - 1), std::string(7, '\0'),
                                 FromHex("ffffffff00000000"), FromHex("0400000000000000"), FromHex("00000000ffffffff")}) {
    EXPECT_THROW(CSRPPasswordHelper::DeserializePasswordVerifier(Bytes(bad)), oxhelper::CSerializationException)
        << oxtest::ToHex(bad);
  }
  // Empty parts parse (the record is then not valid).
  EXPECT_FALSE(CSRPPasswordHelper::DeserializePasswordVerifier(Bytes(std::string(8, '\0'))).IsValid());
}

}  // namespace

}  // namespace oxtest::srp_test
