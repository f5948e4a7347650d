#pragma once
// Opens what CommandAsymEncryptor made for the own RSA key: unwraps the
// symmetric key with the private key, decrypts the data with it and reads
// exactly one command from the plaintext.

#include "encryption/commands/ICommandAsymDecryptor.h"

#include <cstdint>
#include <memory>

namespace oxencrypt {

class CipherFactory;
class CryptoKey;
class ISupportedCiphers;

class CommandAsymDecryptor : public ICommandAsymDecryptor {
 public:
  class Factory : public ICommandAsymDecryptor::IFactory {
   public:
    // Both are required (asserted).
    Factory(std::shared_ptr<const CryptoKey> privateKey, std::shared_ptr<const ISupportedCiphers> ciphers);
    std::shared_ptr<ICommandAsymDecryptor> Create(std::uint32_t cipherId) const override;

   private:
    std::shared_ptr<const CryptoKey> m_privateKey;
    std::shared_ptr<const ISupportedCiphers> m_ciphers;
  };

  // Both are required (asserted).
  CommandAsymDecryptor(std::shared_ptr<const CryptoKey> privateKey, std::shared_ptr<CipherFactory> cipherFactory);

  std::optional<oxhelper::BCommand> Decrypt(const oxhelper::BCommand& command, std::uint8_t keyParam,
                                            std::uint8_t dataParam, IRandomSource& random) override;

 private:
  std::shared_ptr<const CryptoKey> m_privateKey;
  std::shared_ptr<CipherFactory> m_cipherFactory;
};

}  // namespace oxencrypt
