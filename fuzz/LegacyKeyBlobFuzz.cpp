// Public and private key blobs of the legacy encryption, and the private-blob
// decryption that the password exchange uses. Refusals are results; a
// ciphertext that does not decrypt is the library's exception.
//
// Round trip of a private blob that reads as a 1024-bit key: loaded as the
// device's own key, its public part written as a public blob and read back as a
// partner's key, a message encrypted for that partner decrypts with the private
// blob to the message again.
#include "core/runtime/Base64.h"
#include "encryption/crypto/CEncryption.h"
#include "fuzz/FuzzSupport.h"

#include <cryptopp/cryptlib.h>
#include <cryptopp/filters.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace oxfuzz::legacy_key_blob_fuzz {

namespace {

void RoundTrip(const CryptoPP::InvertibleRSAFunction& key, const std::uint8_t* blob, std::uint32_t blobLength) {
  if (key.GetModulus().BitCount() != oxhelper::CEncryption::kOwnModulusBits) return;
  std::string der;
  CryptoPP::StringSink sink(der);
  key.DEREncode(sink);
  const auto* derBytes = reinterpret_cast<const std::uint8_t*>(der.data());
  const auto derLength = static_cast<std::uint32_t>(der.size());
  if (!oxhelper::CEncryption::SetPrivateKeys(derBytes, derLength, derBytes, derLength)) std::abort();

  std::uint8_t publicBlob[oxhelper::CEncryption::kPublicKeyBlobLength];
  std::uint32_t publicLength = sizeof publicBlob;
  if (!oxhelper::CEncryption::ExportOwnPublicKey(0, publicBlob, publicLength)) std::abort();
  oxhelper::CEncryption partner;
  if (!partner.ReadPartnerPublicKey(publicBlob, publicLength)) std::abort();

  std::uint8_t buffer[128] = {'r', 'o', 'u', 'n', 'd', ' ', 't', 'r', 'i', 'p'};
  std::uint32_t length = 10;
  if (!partner.RSAEncrypt(buffer, length, sizeof buffer) || length != sizeof buffer) std::abort();
  std::reverse(buffer, buffer + length);  // RSAEncrypt stores blocks least significant byte first
  std::wstring text;
  if (!oxhelper::CEncryption::DecryptWithPrivateKeyBlob(oxhelper::Base64EncodeW(buffer, length), text, blob, blobLength) ||
      text != L"round trip")
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  oxhelper::CEncryption encryption;
  const auto length = static_cast<std::uint32_t>(size);
  if (encryption.ReadPartnerPublicKey(data, length)) {
    std::uint8_t buffer[600] = {1, 2, 3};
    std::uint32_t n = 3;
    encryption.RSAEncrypt(buffer, n, sizeof buffer);
  }
  CryptoPP::InvertibleRSAFunction key;
  if (oxhelper::CEncryption::ReadPrivateKeyBlob(key, data, length)) RoundTrip(key, data, length);
  std::wstring text;
  try {
    oxhelper::CEncryption::DecryptWithPrivateKeyBlob(L"AAAA", text, data, length);
  } catch (const CryptoPP::Exception&) {
  }
  return 0;
}

}  // namespace oxfuzz::legacy_key_blob_fuzz
