/*
 * Computes the client half of an SRP key agreement over Crypto++ integers. A constructor fixes the
 * secret exponent and derives the public value from it; Key then combines that stored secret with
 * the salt and public value the server sent. Values pass between byte strings and integers through
 * SrpBytes and SrpInteger, so what gets hashed is the minimal encoding. Key changes no state, so
 * one client can be asked again with another password or server value.
 */
#include "tests/peers/partner/SrpClient.h"

#include <boost/locale/encoding_utf.hpp>
#include <cryptopp/integer.h>
#include <cryptopp/nbtheory.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>

#include <vector>

namespace oxtest::peers {
namespace {

using CryptoPP::Integer;

const Integer& GroupPrime() {
  static const Integer prime(
      "0xAC6BDB41324A9A9BF166DE5E1389582FAF72B6651987EE07FC3192943DB56050"
      "A37329CBB4A099ED8193E0757767A13DD52312AB4B03310DCD7F48A9DA04FD50"
      "E8083969EDB767B0CF6095179A163AB3661A05FBD5FAAAE82918A9962F0B93B8"
      "55F97993EC975EEAA80D740ADBF4FF747359D041D5C33EA71D281E446B14773B"
      "CA97B43A23FB801676BD207A436C6481F1D2B9078717461A5B9D32E688F87748"
      "544523B524B0D57D5EA77A2775D2ECFA032CFBDBF52FB3786160279004E57AE6"
      "AF874E7303CE53299CCC041C7BC308D82A5698F3A8D0C38271AE35F8E9DBFBB6"
      "94B5C803D89F7AE435DE236D525F54759B65E372FCD68EF20FA7111F9E4AFF73");
  return prime;
}
const Integer kSrpGenerator(2);

std::string SrpBytes(const Integer& value) {
  std::string out(value.MinEncodedSize(), '\0');
  value.Encode(reinterpret_cast<CryptoPP::byte*>(out.data()), out.size());
  return out;
}

Integer SrpInteger(const std::string& bytes) {
  return Integer(reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
}

// The parts are hashed back to back with no separator or length, so their order matters and {"ab",
// "c"} gives the same digest as {"a", "bc"}.
std::string Sha512(const std::vector<std::string>& parts) {
  CryptoPP::SHA512 hash;
  for (const std::string& part : parts) {
    hash.Update(reinterpret_cast<const CryptoPP::byte*>(part.data()), part.size());
  }
  std::string digest(CryptoPP::SHA512::DIGESTSIZE, '\0');
  hash.Final(reinterpret_cast<CryptoPP::byte*>(digest.data()));
  return digest;
}

}  // namespace

SrpClient::SrpClient() {
  CryptoPP::AutoSeededRandomPool random;
  const Integer secret(random, Integer(2), GroupPrime() - 1);
  secret_ = SrpBytes(secret);
  publicValue_ = SrpBytes(a_exp_b_mod_c(kSrpGenerator, secret, GroupPrime()));
}

SrpClient::SrpClient(const std::string& secret)
    : secret_(secret),
      publicValue_(SrpBytes(a_exp_b_mod_c(kSrpGenerator, SrpInteger(secret), GroupPrime()))) {}

std::optional<std::string> SrpClient::Key(const std::wstring& identifier, const std::wstring& password,
                                          const std::string& salt, const std::string& serverPublic) const {
  const Integer& prime = GroupPrime();
  const Integer server = SrpInteger(serverPublic) % prime;
  // Tested after the reduction, so that N and its multiples are refused as well as a plain zero.
  if (server.IsZero()) return std::nullopt;
  const std::string inner = Sha512({boost::locale::conv::utf_to_utf<char>(identifier + L":" + password)});
  const Integer x = SrpInteger(Sha512({salt, inner}).substr(0, 20));
  // u comes from B in its minimal form (leading zero bytes do not count).
  const Integer u = SrpInteger(Sha512({SrpBytes(SrpInteger(serverPublic))}).substr(0, 4));
  // Both operands lie in 1..N-1, so the difference can be negative; adding N first keeps it
  // positive. With N = 23, B = 3 and g^x = 8: 3 - 8 + 23 = 18.
  const Integer base = (server - a_exp_b_mod_c(kSrpGenerator, x, prime) + prime) % prime;
  const Integer shared = a_exp_b_mod_c(base, SrpInteger(secret_) + u * x, prime);
  return Sha512({Sha512({SrpBytes(shared)})}).substr(0, 32);
}

}  // namespace oxtest::peers
