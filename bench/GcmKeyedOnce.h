#pragma once
// The library's AES-GCM alone, keyed once: the yardstick of the project's
// sealing and opening. A seal draws a fresh random nonce and writes into a new
// buffer (nonce length | nonce | ciphertext | tag, as the project writes it);
// the open verifies the tag into another new buffer.

#include <benchmark/benchmark.h>

#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>
#include <cryptopp/osrng.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace oxbench {

class GcmKeyedOnce {
 public:
  static constexpr std::size_t kNonceSize = 12;
  static constexpr std::size_t kTagSize = 16;

  explicit GcmKeyedOnce(const std::string& key) {
    const CryptoPP::byte firstNonce[kNonceSize] = {};
    const auto* bytes = reinterpret_cast<const CryptoPP::byte*>(key.data());
    m_encryptor.SetKeyWithIV(bytes, key.size(), firstNonce, kNonceSize);
    m_decryptor.SetKeyWithIV(bytes, key.size(), firstNonce, kNonceSize);
  }

  // Seals the first `length` bytes of `plain`, then opens them again.
  void SealAndOpen(const CryptoPP::byte* plain, std::size_t length) {
    std::vector<CryptoPP::byte> sealed(4 + kNonceSize + length + kTagSize);
    sealed[0] = kNonceSize;
    CryptoPP::byte* nonce = sealed.data() + 4;
    m_random.GenerateBlock(nonce, kNonceSize);
    CryptoPP::byte* body = nonce + kNonceSize;
    m_encryptor.EncryptAndAuthenticate(body, body + length, kTagSize, nonce, kNonceSize, nullptr, 0, plain, length);
    std::vector<CryptoPP::byte> opened(length);
    if (!m_decryptor.DecryptAndVerify(opened.data(), body + length, kTagSize, nonce, kNonceSize, nullptr, 0, body,
                                      length))
      throw std::runtime_error("tag mismatch");
    benchmark::DoNotOptimize(opened.data());
  }

 private:
  CryptoPP::GCM<CryptoPP::AES>::Encryption m_encryptor;
  CryptoPP::GCM<CryptoPP::AES>::Decryption m_decryptor;
  CryptoPP::AutoSeededRandomPool m_random;
};

}  // namespace oxbench
