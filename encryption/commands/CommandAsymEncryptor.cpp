/*
 * Encrypts a command under a one-time symmetric key and wraps that key with the peer's RSA public
 * key, which avoids RSA's limit on message size. The factory maps a cipher id to an encryptor
 * bound to that cipher. Each Encrypt call then yields two byte strings that belong together, since
 * the data can be opened only with the key wrapped beside it. Exceptions from any stage are logged
 * and become an empty result.
 */
#include "encryption/commands/CommandAsymEncryptor.h"

#include "encryption/commands/CommandCryptoHelpers.h"
#include "encryption/crypto/CipherRSA.h"
#include "encryption/crypto/HandshakeSupportedCiphers.h"

#include <boost/format.hpp>

#include <cassert>

namespace oxencrypt {

CommandAsymEncryptor::Factory::Factory(std::shared_ptr<const CryptoKey> publicKey,
                                       std::shared_ptr<const ISupportedCiphers> ciphers)
    : m_publicKey(std::move(publicKey)), m_ciphers(std::move(ciphers)) {
  assert(m_publicKey && m_ciphers && "CommandAsymEncryptor::Factory needs a key and the supported ciphers");
}

std::shared_ptr<ICommandAsymEncryptor> CommandAsymEncryptor::Factory::Create(std::uint32_t cipherId) const {
  // Refusing the id here means a null pointer for the caller, so the result must be tested before
  // Encrypt is called on it.
  if (!m_ciphers->IsSupported(cipherId)) {
    commandcrypto::LogFailure(
        boost::wformat(L"CommandAsymEncryptor::Factory::Create: unsupported encryption type (%1%)") % cipherId);
    return nullptr;
  }
  return std::make_shared<CommandAsymEncryptor>(m_publicKey, m_ciphers->CreateFactory(cipherId));
}

CommandAsymEncryptor::CommandAsymEncryptor(std::shared_ptr<const CryptoKey> publicKey,
                                           std::shared_ptr<CipherFactory> cipherFactory)
    : m_publicKey(std::move(publicKey)), m_cipherFactory(std::move(cipherFactory)) {
  assert(m_publicKey && m_cipherFactory && "CommandAsymEncryptor needs a key and a cipher factory");
}

std::optional<ICommandAsymEncryptor::Encrypted> CommandAsymEncryptor::Encrypt(const oxhelper::BCommand& command,
                                                                              IRandomSource& random) {
  try {
    // A new key is made on each call and not kept in a member, so encrypting the same command
    // twice gives two unrelated results.
    const std::shared_ptr<const CryptoKey> key = m_cipherFactory->GenerateKey(random);
    const std::shared_ptr<Cipher> cipher = m_cipherFactory->CreateCipher(key);
    CipherRSA wrapper(m_publicKey);
    Encrypted result;
    // The exported form is wrapped because the receiving side rebuilds the key with
    // CreateKeyFromStoredData; the two formats have to stay matched.
    result.key = wrapper.Encrypt(key->ExportKey(), random);
    // WireForm stays inside the try block since serializing can throw too. Both fields are filled
    // before result is returned, so a half-filled pair never reaches the caller.
    result.data = cipher->Encrypt(commandcrypto::WireForm(command), random);
    return result;
  } catch (const std::exception& e) {
    // Crypto failures, and a command with too many parameters to be written.
    commandcrypto::LogFailure(L"CommandAsymEncryptor::Encrypt: error encrypting data", e);
    return std::nullopt;
  }
}

}  // namespace oxencrypt
