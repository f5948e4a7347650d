#pragma once
// Hybrid encryption of a whole command for the holder of an RSA private key: a
// fresh key of the chosen authenticated cipher encrypts the command's wire
// form, and RSA-OAEP wraps that key (its stored form) with the peer's public key.

#include "encryption/commands/ICommandAsymEncryptor.h"

#include <cstdint>
#include <memory>

namespace oxencrypt {

class CipherFactory;
class CryptoKey;
class ISupportedCiphers;

class CommandAsymEncryptor : public ICommandAsymEncryptor {
 public:
  class Factory : public ICommandAsymEncryptor::IFactory {
   public:
    // Both are required (asserted).
    Factory(std::shared_ptr<const CryptoKey> publicKey, std::shared_ptr<const ISupportedCiphers> ciphers);
    std::shared_ptr<ICommandAsymEncryptor> Create(std::uint32_t cipherId) const override;

   private:
    std::shared_ptr<const CryptoKey> m_publicKey;
    std::shared_ptr<const ISupportedCiphers> m_ciphers;
  };

  // Both are required (asserted).
  CommandAsymEncryptor(std::shared_ptr<const CryptoKey> publicKey, std::shared_ptr<CipherFactory> cipherFactory);

  std::optional<Encrypted> Encrypt(const oxhelper::BCommand& command, IRandomSource& random) override;

 private:
  std::shared_ptr<const CryptoKey> m_publicKey;
  std::shared_ptr<CipherFactory> m_cipherFactory;
};

}  // namespace oxencrypt
