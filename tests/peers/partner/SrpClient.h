#pragma once
// The partner's half of the device's SRP password login, on Crypto++ alone:
// none of the device's SRP code is used, so that the device's arithmetic is
// checked against an independent one (and against the script
// tests/peers/login/srp_client.py, which does the same in Python).
//
//   group  N = the 2048-bit prime of RFC 5054, g = 2; SHA-512 throughout
//   A = g^a mod N, a drawn from [2, N - 1]
//   x = first 20 bytes of SHA-512(salt | SHA-512(UTF-8 identifier ":" password))
//   u = first 4 bytes of SHA-512(B)
//   S = (B - g^x)^(a + u*x) mod N
//   K = first 32 bytes of SHA-512(SHA-512(S))
//
// Integers travel as unsigned big-endian bytes of minimal length (zero is one
// zero byte). One client serves one exchange: its A goes out as the partner's
// 19, the device's B and salt (20, 21) give K, which goes out as 22.

#include <optional>
#include <string>

namespace oxtest::peers {

class SrpClient {
 public:
  // Draws a.
  SrpClient();
  // With the given a (big-endian bytes), for cross-checks.
  explicit SrpClient(const std::string& secret);

  const std::string& Secret() const { return secret_; }
  // A = g^a mod N.
  const std::string& PublicValue() const { return publicValue_; }
  // K for the device's B and salt under the identifier and password; none
  // when B is 0 modulo N (no key can be agreed then).
  std::optional<std::string> Key(const std::wstring& identifier, const std::wstring& password, const std::string& salt,
                                 const std::string& serverPublic) const;

 private:
  std::string secret_;
  std::string publicValue_;
};

}  // namespace oxtest::peers
