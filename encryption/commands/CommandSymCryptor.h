#pragma once
// Encrypts and decrypts whole commands with the key both ends agreed on: the
// handshake's switch commands and every secure packet's payload command.
//
// One user at a time (the handshake or connection that made it, or one
// direction of a connection's packet encryption): the cipher over the key is
// made on first use and kept.

#include "encryption/commands/ICommandSymDecryptor.h"
#include "encryption/commands/ICommandSymEncryptor.h"

#include <memory>

namespace oxencrypt {

class Cipher;
class CipherFactory;
class CryptoKey;

class CommandSymCryptor : public ICommandSymEncryptor, public ICommandSymDecryptor {
 public:
  // Both are required (asserted).
  CommandSymCryptor(std::shared_ptr<const CryptoKey> key, std::shared_ptr<CipherFactory> cipherFactory);

  std::optional<oxhelper::CByteArrayWrapper> Encrypt(const oxhelper::BCommand& command, IRandomSource& random) override;
  std::optional<oxhelper::CByteArrayWrapper> EncryptWireForm(const oxhelper::ByteArrayTuple& wire,
                                                             IRandomSource& random) override;
  std::optional<oxhelper::BCommand> Decrypt(const oxhelper::BCommand& command, std::uint8_t dataParam,
                                            IRandomSource& random) override;

 private:
  // Throws CryptoException when the factory refuses the key.
  Cipher& GetCipher();

  std::shared_ptr<const CryptoKey> m_key;
  std::shared_ptr<CipherFactory> m_cipherFactory;
  std::shared_ptr<Cipher> m_cipher;
};

}  // namespace oxencrypt
