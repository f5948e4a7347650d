// Public and private key blobs of the legacy encryption, and the private-blob
// decryption that the password exchange uses. Refusals are results; a
// ciphertext that does not decrypt is the library's exception.
#include "encryption/crypto/CEncryption.h"

#include <cryptopp/cryptlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  oxhelper::CEncryption encryption;
  const auto length = static_cast<std::uint32_t>(size);
  if (encryption.ReadPartnerPublicKey(data, length)) {
    std::uint8_t buffer[600] = {1, 2, 3};
    std::uint32_t n = 3;
    encryption.RSAEncrypt(buffer, n, sizeof buffer);
  }
  CryptoPP::InvertibleRSAFunction key;
  oxhelper::CEncryption::ReadPrivateKeyBlob(key, data, length);
  std::wstring text;
  try {
    oxhelper::CEncryption::DecryptWithPrivateKeyBlob(L"AAAA", text, data, length);
  } catch (const CryptoPP::Exception&) {
  }
  return 0;
}
