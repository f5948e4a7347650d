/*
 * Runs whole commands through one symmetric cipher, in either direction, with a key fixed at
 * construction. All three operations obtain the cipher through GetCipher, which builds it on first
 * use and then hands out the same object. Encryption returns bare bytes for the caller to place in
 * a message, while decryption takes a message and the id of the parameter holding those bytes.
 * Because the cipher is shared and unsynchronized, calls on one object must not overlap.
 */
#include "encryption/commands/CommandSymCryptor.h"

#include "core/commands/SharedWireForm.h"
#include "encryption/commands/CommandCryptoHelpers.h"
#include "encryption/crypto/HandshakeSupportedCiphers.h"

#include <cassert>

namespace oxencrypt {

CommandSymCryptor::CommandSymCryptor(std::shared_ptr<const CryptoKey> key, std::shared_ptr<CipherFactory> cipherFactory)
    : m_key(std::move(key)), m_cipherFactory(std::move(cipherFactory)) {
  assert(m_key && m_cipherFactory && "CommandSymCryptor needs a key and a cipher factory");
}

Cipher& CommandSymCryptor::GetCipher() {
  // If CreateCipher throws, m_cipher stays empty and the next call tries again. Callers therefore
  // call this inside their try blocks.
  if (!m_cipher) m_cipher = m_cipherFactory->CreateCipher(m_key);
  return *m_cipher;
}

std::optional<oxhelper::CByteArrayWrapper> CommandSymCryptor::Encrypt(const oxhelper::BCommand& command,
                                                                      IRandomSource& random) {
  try {
    return GetCipher().Encrypt(commandcrypto::WireForm(command), random);
  } catch (const std::exception& e) {
    commandcrypto::LogFailure(L"CommandSymCryptor::Encrypt: error encrypting data", e);
    return std::nullopt;
  }
}

// Encrypts the given bytes as they are, without the parse and second serialization that the
// interface's default does. The caller must supply exactly one command's wire form, or the
// receiver's Decrypt will reject the result.
std::optional<oxhelper::CByteArrayWrapper> CommandSymCryptor::EncryptWireForm(const oxhelper::ByteArrayTuple& wire,
                                                                              IRandomSource& random) {
  try {
    return GetCipher().Encrypt(oxhelper::CByteArrayWrapper(wire, 1), random);
  } catch (const std::exception& e) {
    commandcrypto::LogFailure(L"CommandSymCryptor::Encrypt: error encrypting data", e);
    return std::nullopt;
  }
}

std::optional<oxhelper::BCommand> CommandSymCryptor::Decrypt(const oxhelper::BCommand& command, std::uint8_t dataParam,
                                                             IRandomSource& random) {
  const oxhelper::CByteArrayWrapper data = commandcrypto::ParamBytes(command, dataParam);
  // Covers a missing parameter as well, and returns before a cipher is created.
  if (data.IsEmpty()) {
    commandcrypto::LogFailure(L"CommandSymCryptor::Decrypt: empty encrypted data parameter");
    return std::nullopt;
  }
  oxhelper::CByteArrayWrapper plaintext;
  try {
    plaintext = GetCipher().Decrypt(data, random);
  } catch (const std::exception& e) {
    commandcrypto::LogFailure(L"CommandSymCryptor::Decrypt: error decrypting data", e);
    return std::nullopt;
  }
  // The plaintext is this call's own: the command's parameters point into it.
  std::optional<oxhelper::BCommand> result(std::in_place);
  // Parsing may fail after some parameters were already read, so the whole command is dropped
  // instead of returning a partial one.
  if (!oxhelper::DeserializeCompleteSharing(*result, plaintext)) result.reset();
  if (!result) commandcrypto::LogFailure(L"CommandSymCryptor::Decrypt: deserialization of decrypted BCommand failed");
  return result;
}

}  // namespace oxencrypt
