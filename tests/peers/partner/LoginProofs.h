#pragma once
// What the scripted partner proves besides passwords, in its own Crypto++
// code (no device code):
//   - a token: MD5 over the challenge's nonce followed by the token as
//     UTF-16LE text without terminator (a reconnect token by its decimal
//     digits, a minus sign first when negative);
//   - a manager's key: the request names the management ID (1, 16 bytes),
//     the source data d (2) and the device's ID it addresses (5, 32-bit);
//     the device answers with a nonce l (2) and a secret o (3) encrypted
//     with RSA-OAEP (SHA-1) under the manager's public key; the response (4)
//     is HMAC-SHA-512 under
//         SHA-512(SHA-512(d | l | o) | "RsrulqnwvAgungtHveFvzwwyvrhxddnh")
//     over d | l | target (4 bytes LE) | source (4 bytes LE) | management ID,
//     the source being the partner's own device ID. Requests and responses
//     travel as commands of type 90 in class 4, serialized into parameter 27
//     of the authentication command.

#include <cryptopp/rsa.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/commands/BCommand.h"

namespace oxtest::peers {

std::string TokenDigest(const std::string& nonce, const std::wstring& token);
std::string ReconnectTokenDigest(const std::string& nonce, std::int32_t token);

struct ManagerIdentity {
  std::array<std::uint8_t, 16> managementId{};
  std::string sourceData;
  // The device's ID the request addresses.
  std::uint32_t target = 0;
  // The partner's own device ID, as the device knows it.
  std::uint32_t source = 0;
  CryptoPP::InvertibleRSAFunction privateKey;
  // Puts the target into the MAC in big-endian order (a faulty manager).
  bool bigEndianTarget = false;
};

// The request payload (type 90, class 4).
oxhelper::BCommand PublicKeyRequest(const ManagerIdentity& manager);
// The response payload to the device's challenge payload; none when the
// challenge lacks its nonce or its secret does not decrypt.
std::optional<oxhelper::BCommand> PublicKeyResponse(const ManagerIdentity& manager, const oxhelper::BCommand& challenge);

}  // namespace oxtest::peers
