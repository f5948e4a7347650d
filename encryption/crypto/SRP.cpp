/*
 * Computes password verifiers and the server's half of the SRP exchange. A verifier made by
 * CreatePasswordVerifier later comes back as input to CreateChallengeAndSecret, together with the
 * client's public value, and yields the server's public value and the session key. The group is a
 * shared constant built on first use; nothing else is kept between calls, so the secret exponent b
 * ends with the call that drew it.
 */
#include "encryption/crypto/SRP.h"

#include "core/runtime/CException.h"
#include "core/runtime/StringConversion.h"
#include "encryption/crypto/CryptoBytes.h"
#include "encryption/crypto/RandomSource.h"

#include <cryptopp/nbtheory.h>
#include <cryptopp/sha.h>

#include <vector>

namespace oxencrypt {

namespace {

// The 2048-bit group of RFC 5054, appendix A.
const char kGroupN[] =
    "0xAC6BDB41324A9A9BF166DE5E1389582FAF72B6651987EE07FC3192943DB56050A37329CBB4A099ED8193E0757767A13DD52312AB4B03310DCD7F48A9DA04FD50E8083969EDB767B0CF6095179A163AB3661A05FBD5FAAAE82918A9962F0B93B855F97993EC975EEAA80D740ADBF4FF747359D041D5C33EA71D281E446B14773BCA97B43A23FB801676BD207A436C6481F1D2B9078717461A5B9D32E688F87748544523B524B0D57D5EA77A2775D2ECFA032CFBDBF52FB3786160279004E57AE6AF874E7303CE53299CCC041C7BC308D82A5698F3A8D0C38271AE35F8E9DBFBB694B5C803D89F7AE435DE236D525F54759B65E372FCD68EF20FA7111F9E4AFF73";

constexpr std::size_t kPasswordKeyBytes = 20;
constexpr std::size_t kScramblerBytes = 4;
constexpr std::size_t kSessionKeyBytes = 32;

struct Group {
  CryptoPP::Integer n{kGroupN};
  CryptoPP::Integer g{2L};
};

const Group& TheGroup() {
  static const Group group;  // made once, thread-safe
  return group;
}

// Crypto++ reports a minimal size of 1 for zero, so zero becomes a single 0 byte and the result is
// never empty.
std::vector<std::uint8_t> Encode(const CryptoPP::Integer& value) {
  std::vector<std::uint8_t> bytes(value.MinEncodedSize());
  value.Encode(bytes.data(), bytes.size());
  return bytes;
}

}  // namespace

const CryptoPP::Integer& SRP::GetN() { return TheGroup().n; }
const CryptoPP::Integer& SRP::GetG() { return TheGroup().g; }

oxhelper::CByteArrayWrapper SRP::ToBytes(const CryptoPP::Integer& value) {
  const auto bytes = Encode(value);
  return detail::MakeByteArray(bytes.data(), bytes.size());
}

// Leading zero bytes are accepted but not preserved: 00 05 and 05 both read as 5, and ToBytes
// gives back just 05.
CryptoPP::Integer SRP::FromBytes(const oxhelper::CByteArrayWrapper& bytes) {
  if (bytes.IsEmpty()) return CryptoPP::Integer::Zero();
  return CryptoPP::Integer(detail::BytesOf(bytes), detail::SizeOf(bytes));
}

oxhelper::CByteArrayWrapper SRP::CreatePasswordVerifier(const oxhelper::CByteArrayWrapper& salt,
                                                        const std::wstring& identifier, const std::wstring& password) {
  if (password.empty()) throw CryptoException("SRP::CreatePasswordVerifier: SRP with empty password", 12);
  const std::string credentials = oxhelper::WString2Utf8(identifier, true) + ":" + oxhelper::WString2Utf8(password, true);
  std::uint8_t inner[CryptoPP::SHA512::DIGESTSIZE];
  CryptoPP::SHA512().CalculateDigest(inner, reinterpret_cast<const std::uint8_t*>(credentials.data()), credentials.size());
  CryptoPP::SHA512 outerHash;
  outerHash.Update(detail::BytesOf(salt), detail::SizeOf(salt));
  outerHash.Update(inner, sizeof inner);
  std::uint8_t outer[CryptoPP::SHA512::DIGESTSIZE];
  outerHash.Final(outer);
  // x takes the first 20 of the 64 digest bytes, read big-endian. Changing that count, or the
  // hashing above, makes existing verifiers useless.
  const CryptoPP::Integer x(outer, kPasswordKeyBytes);
  return ToBytes(a_exp_b_mod_c(GetG(), x, GetN()));
}

bool SRP::CreateChallengeAndSecret(const oxhelper::CByteArrayWrapper& clientPublic,
                                   const oxhelper::CByteArrayWrapper& verifier, oxhelper::CByteArrayWrapper& serverPublic,
                                   oxhelper::CByteArrayWrapper& key) {
  RandomSource random;
  return CreateChallengeAndSecret(clientPublic, verifier, serverPublic, key, random);
}

bool SRP::CreateChallengeAndSecret(const oxhelper::CByteArrayWrapper& clientPublic,
                                   const oxhelper::CByteArrayWrapper& verifier, oxhelper::CByteArrayWrapper& serverPublic,
                                   oxhelper::CByteArrayWrapper& key, IRandomSource& random) {
  const CryptoPP::Integer& n = GetN();
  // Here a is the client's public value A, not its private exponent. If A were 0 modulo N, the
  // secret below would be 0 whatever the verifier, and the key would no longer depend on the
  // password. The false return leaves both output arguments untouched.
  const CryptoPP::Integer a = FromBytes(clientPublic) % n;
  if (a.IsZero()) return false;
  const CryptoPP::Integer v = FromBytes(verifier) % n;
  auto rng = random.CreateGenerator();
  CryptoPP::Integer b;
  CryptoPP::Integer bigB;
  // The sum can reach N or more, hence the second reduction, and it can land on 0, hence the
  // redraw. In small numbers, with N = 23, g = 2, b = 5 and v = 14: 2^5 mod 23 is 9, 9 + 14 is 23,
  // B is 0 and a new b is drawn.
  do {
    b = CryptoPP::Integer(*rng, CryptoPP::Integer::Two(), n);
    bigB = (a_exp_b_mod_c(GetG(), b, n) + v) % n;
  } while (bigB.IsZero());
  const auto bBytes = Encode(bigB);
  std::uint8_t digest[CryptoPP::SHA512::DIGESTSIZE];
  CryptoPP::SHA512().CalculateDigest(digest, bBytes.data(), bBytes.size());
  // u comes from B alone, as the first 4 digest bytes read big-endian: 00 00 01 00 gives 256. The
  // client has to derive the same number from the B it receives.
  const CryptoPP::Integer u(digest, kScramblerBytes);
  // S = (A * v^u)^b mod N. With A = g^a and v = g^x this equals g^(b * (a + u * x)), which the
  // client reaches by raising B - v to a + u * x.
  const CryptoPP::Integer s = a_exp_b_mod_c(a_times_b_mod_c(a, a_exp_b_mod_c(v, u, n), n), b, n);
  const auto sBytes = Encode(s);
  CryptoPP::SHA512().CalculateDigest(digest, sBytes.data(), sBytes.size());
  // The key is cut from a hash of the hash of S. Hashing in place works because the input is
  // consumed before the digest is written.
  CryptoPP::SHA512().CalculateDigest(digest, digest, sizeof digest);
  // These are the same bytes that were hashed for u, so the client can hash B as received.
  serverPublic = detail::MakeByteArray(bBytes.data(), bBytes.size());
  key = detail::MakeByteArray(digest, kSessionKeyBytes);
  return true;
}

}  // namespace oxencrypt
