/*
 * Computes the digests and the key proof with which the scripted partner answers a device's
 * challenge. The token functions hash the nonce and the token's text once. The key proof takes two
 * steps: PublicKeyRequest announces the manager, and PublicKeyResponse decrypts the secret in the
 * device's challenge, derives a key from it and authenticates both IDs with that key. Both steps
 * need the same ManagerIdentity, since its source data goes into the request, the key and the
 * authenticated message. Binary values are carried in std::string, so lengths always come from
 * size() and NUL bytes are ordinary content.
 */
#include "tests/peers/partner/LoginProofs.h"

// Has to stand before md5.h, which declares the CryptoPP::Weak namespace used below only when this
// is set.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/hmac.h>
#include <cryptopp/md5.h>
#include <cryptopp/oaep.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>

#include <vector>

namespace oxtest::peers {
namespace {

constexpr std::uint8_t kPayloadType = 90;
constexpr std::uint8_t kPayloadClass = 4;
const char kKeyLabel[] = "RsrulqnwvAgungtHveFvzwwyvrhxddnh";

// Where wchar_t has 32 bits, characters above 0xFFFF are split into a surrogate pair: 0x1F600 less
// 0x10000 is 0xF600, giving 0xD83D and 0xDE00, or the bytes 3D D8 00 DE. Where it has 16 bits, the
// text already holds such pairs and each unit is written as it is.
std::string Utf16Le(const std::wstring& text) {
  std::string bytes;
  auto unit = [&bytes](std::uint32_t value) {
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>((value >> 8) & 0xFF));
  };
  for (wchar_t c : text) {
    const auto point = static_cast<std::uint32_t>(c);
    if (point > 0xFFFF) {
      unit(0xD800 + ((point - 0x10000) >> 10));
      unit(0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      unit(point);
    }
  }
  return bytes;
}

const CryptoPP::byte* Data(const std::string& bytes) { return reinterpret_cast<const CryptoPP::byte*>(bytes.data()); }

std::string Sha512(const std::string& input) {
  std::string digest(CryptoPP::SHA512::DIGESTSIZE, '\0');
  CryptoPP::SHA512().CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()), Data(input), input.size());
  return digest;
}

std::string Le32(std::uint32_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
          static_cast<char>((value >> 16) & 0xFF), static_cast<char>((value >> 24) & 0xFF)};
}

std::string Be32(std::uint32_t value) {
  return {static_cast<char>((value >> 24) & 0xFF), static_cast<char>((value >> 16) & 0xFF),
          static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}

// A missing parameter and an empty one both come back as an empty string; PublicKeyResponse
// rejects either with one check.
std::string Bytes(const oxhelper::BCommand& command, std::uint8_t id) {
  const oxhelper::ByteArrayTuple value = command.GetParam(id);
  if (!value.second) return {};
  return std::string(reinterpret_cast<const char*>(value.second.get()), value.first);
}

}  // namespace

std::string TokenDigest(const std::string& nonce, const std::wstring& token) {
  const std::string input = nonce + Utf16Le(token);
  std::string digest(CryptoPP::Weak::MD5::DIGESTSIZE, '\0');
  CryptoPP::Weak::MD5().CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()), Data(input), input.size());
  return digest;
}

// The digits and the minus sign are ASCII, so widening them char by char is exact: -5 is hashed as
// 2D 00 35 00 after the nonce.
std::string ReconnectTokenDigest(const std::string& nonce, std::int32_t token) {
  const std::string digits = std::to_string(token);
  return TokenDigest(nonce, std::wstring(digits.begin(), digits.end()));
}

oxhelper::BCommand PublicKeyRequest(const ManagerIdentity& manager) {
  oxhelper::BCommand request(kPayloadType, kPayloadClass, std::shared_ptr<const oxhelper::BCommand>());
  request.AddParam(1, manager.managementId.data(), static_cast<std::uint32_t>(manager.managementId.size()));
  request.AddParam(2, manager.sourceData.data(), static_cast<std::uint32_t>(manager.sourceData.size()));
  request.AddParamUInt(5, manager.target);
  return request;
}

std::optional<oxhelper::BCommand> PublicKeyResponse(const ManagerIdentity& manager, const oxhelper::BCommand& challenge) {
  const std::string nonce = Bytes(challenge, 2);
  const std::string encrypted = Bytes(challenge, 3);
  if (nonce.empty() || encrypted.empty()) return std::nullopt;
  std::string secret;
  try {
    CryptoPP::AutoSeededRandomPool random;
    CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Decryptor decryptor(manager.privateKey);
    // Decrypt needs room for the longest possible plaintext, 214 bytes for a 2048-bit key with
    // this padding. The second resize cuts the string to the real length; left-over zeros would be
    // hashed too and change the key.
    secret.resize(decryptor.MaxPlaintextLength(encrypted.size()));
    const CryptoPP::DecodingResult result = decryptor.Decrypt(
        random, Data(encrypted), encrypted.size(), reinterpret_cast<CryptoPP::byte*>(secret.data()));
    if (!result.isValidCoding) return std::nullopt;
    secret.resize(result.messageLength);
  } catch (const CryptoPP::Exception&) {
    return std::nullopt;
  }
  // The inner digest enters the outer hash as 64 raw bytes, not as hex text. Appending the label
  // as a C string leaves out its terminating NUL.
  const std::string key = Sha512(Sha512(manager.sourceData + nonce + secret) + kKeyLabel);
  const std::string id(reinterpret_cast<const char*>(manager.managementId.data()), manager.managementId.size());
  // The flag changes only the target's bytes: a target of 1 goes in as 01 00 00 00, or as 00 00 00
  // 01 with the flag set. The source stays little-endian in both cases.
  const std::string message = manager.sourceData + nonce +
                              (manager.bigEndianTarget ? Be32(manager.target) : Le32(manager.target)) +
                              Le32(manager.source) + id;
  CryptoPP::HMAC<CryptoPP::SHA512> mac(Data(key), key.size());
  std::string value(mac.DigestSize(), '\0');
  mac.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(value.data()), Data(message), message.size());
  oxhelper::BCommand response(kPayloadType, kPayloadClass, std::shared_ptr<const oxhelper::BCommand>());
  response.AddParam(4, value.data(), static_cast<std::uint32_t>(value.size()));
  return response;
}

}  // namespace oxtest::peers
