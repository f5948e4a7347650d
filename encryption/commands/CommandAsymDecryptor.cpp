/*
 * Reverses hybrid encryption in two stages: the RSA private key recovers a symmetric key from one
 * parameter, and that key opens the command held in another. The factory holds the private key and
 * the cipher list, and turns a cipher id into a decryptor bound to that one cipher, so the id must
 * be known before any decryption starts. A decryptor keeps no state between calls beyond its two
 * shared pointers; the recovered key lives for a single Decrypt. Failures are logged and come back
 * as an empty result.
 */
#include "encryption/commands/CommandAsymDecryptor.h"

#include "encryption/commands/CommandCryptoHelpers.h"
#include "encryption/crypto/CipherRSA.h"
#include "encryption/crypto/HandshakeSupportedCiphers.h"

#include <boost/format.hpp>

#include <cassert>

namespace oxencrypt {

CommandAsymDecryptor::Factory::Factory(std::shared_ptr<const CryptoKey> privateKey,
                                       std::shared_ptr<const ISupportedCiphers> ciphers)
    : m_privateKey(std::move(privateKey)), m_ciphers(std::move(ciphers)) {
  // The members are tested because the parameters are already moved from here. With NDEBUG defined
  // the check vanishes, so passing non-null pointers remains the caller's duty.
  assert(m_privateKey && m_ciphers && "CommandAsymDecryptor::Factory needs a key and the supported ciphers");
}

std::shared_ptr<ICommandAsymDecryptor> CommandAsymDecryptor::Factory::Create(std::uint32_t cipherId) const {
  // The id is tested before CreateFactory is called, so callers have to handle a null result for
  // an id outside the supported set.
  if (!m_ciphers->IsSupported(cipherId)) {
    commandcrypto::LogFailure(
        boost::wformat(L"CommandAsymDecryptor::Factory::Create: unsupported encryption type (%1%)") % cipherId);
    return nullptr;
  }
  return std::make_shared<CommandAsymDecryptor>(m_privateKey, m_ciphers->CreateFactory(cipherId));
}

CommandAsymDecryptor::CommandAsymDecryptor(std::shared_ptr<const CryptoKey> privateKey,
                                           std::shared_ptr<CipherFactory> cipherFactory)
    : m_privateKey(std::move(privateKey)), m_cipherFactory(std::move(cipherFactory)) {
  assert(m_privateKey && m_cipherFactory && "CommandAsymDecryptor needs a key and a cipher factory");
}

std::optional<oxhelper::BCommand> CommandAsymDecryptor::Decrypt(const oxhelper::BCommand& command,
                                                                std::uint8_t keyParam, std::uint8_t dataParam,
                                                                IRandomSource& random) {
  const oxhelper::CByteArrayWrapper wrappedKey = commandcrypto::ParamBytes(command, keyParam);
  // A missing parameter also reads as empty, so this covers both cases before any RSA work is
  // done.
  if (wrappedKey.IsEmpty()) {
    commandcrypto::LogFailure(L"CommandAsymDecryptor::Decrypt: empty decryption key parameter");
    return std::nullopt;
  }
  const oxhelper::CByteArrayWrapper data = commandcrypto::ParamBytes(command, dataParam);
  if (data.IsEmpty()) {
    commandcrypto::LogFailure(L"CommandAsymDecryptor::Decrypt: empty encrypted data parameter");
    return std::nullopt;
  }
  oxhelper::CByteArrayWrapper plaintext;
  try {
    CipherRSA unwrapper(m_privateKey);
    // The RSA plaintext is the key in its stored form, not raw key bytes for direct use; the
    // factory must rebuild it for the cipher that was chosen in Create. This is the counterpart of
    // ExportKey in CommandAsymEncryptor::Encrypt.
    const std::shared_ptr<const CryptoKey> key =
        m_cipherFactory->CreateKeyFromStoredData(unwrapper.Decrypt(wrappedKey, random));
    plaintext = m_cipherFactory->CreateCipher(key)->Decrypt(data, random);
  } catch (const std::exception& e) {
    // A wrong key, tampered data, or a wrapped key that is no stored key.
    commandcrypto::LogFailure(L"CommandAsymDecryptor::Decrypt: error decrypting data", e);
    return std::nullopt;
  }
  // Successful decryption is not enough: bytes left over after the command also make this empty.
  auto result = commandcrypto::ParseWholeCommand(plaintext);
  if (!result)
    commandcrypto::LogFailure(L"CommandAsymDecryptor::Decrypt: deserialization of decrypted BCommand failed");
  return result;
}

}  // namespace oxencrypt
