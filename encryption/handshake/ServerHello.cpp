/*
 * Packs a signed inner hello into an outer message on the sending side, and unpacks and checks it
 * on the receiving side. SetInner has to run before Build, since Build picks its encryptor by the
 * cipher id copied there and encrypts the stored inner command. On receipt, FromBCommand checks
 * nothing but the type; DecryptPayload does the rest: decrypt, verify the inner hello, compare the
 * cipher ids. A failed step yields an empty optional instead of a partial message.
 */
#include "encryption/handshake/ServerHello.h"

#include "encryption/commands/CommandCryptoHelpers.h"

#include <boost/format.hpp>

namespace oxencrypt {

ServerHello::Builder& ServerHello::Builder::SetInner(const oxhelper::BCommand& inner) {
  m_inner = inner;
  // Dropped first so that a second SetInner leaves no id from the earlier inner command, even when
  // the new one has no cipher parameter and nothing is added back.
  m_command.RemoveParam(kCipherID);
  const oxhelper::ByteArrayTuple cipher = inner.GetParam(ServerHelloInner::kCipherID);
  if (inner.HasParam(ServerHelloInner::kCipherID)) m_command.AddParamByteArray(kCipherID, cipher);
  return *this;
}

std::optional<oxhelper::BCommand> ServerHello::Builder::Build(const ICommandAsymEncryptor::IFactory& encryptorFactory,
                                                              IRandomSource& random) const {
  const std::uint32_t cipherId = handshakewire::ReadUInt32(m_command, kCipherID);
  const auto encryptor = encryptorFactory.Create(cipherId);
  if (!encryptor) {
    commandcrypto::LogFailure(boost::wformat(L"ServerHello::Builder::Build: invalid encryption chipher (%1%)") %
                              cipherId);
    return std::nullopt;
  }
  const auto encrypted = encryptor->Encrypt(m_inner, random);
  if (!encrypted) {
    commandcrypto::LogFailure(L"ServerHello::Builder::Build: encryption of payload failed");
    return std::nullopt;
  }
  // Works on a copy, so the builder keeps no encrypted parts and can build again, encrypting the
  // inner message anew.
  oxhelper::BCommand message(m_command);
  handshakewire::WriteBytes(message, kEncryptedKey, encrypted->key);
  handshakewire::WriteBytes(message, kEncryptedData, encrypted->data);
  return message;
}

std::optional<ServerHello> ServerHello::FromBCommand(const oxhelper::BCommand& command) {
  if (!handshakewire::CheckType(command, HandshakeMessageType::ServerHello,
                                L"ServerHello::FromBCommand: invalid BCommand type (%1%)"))
    return std::nullopt;
  return ServerHello(command);
}

std::optional<ServerHelloInner> ServerHello::DecryptPayload(
    const ICommandAsymDecryptor::IFactory& decryptorFactory, ICommandCertificateVerifier& certificateVerifier,
    ICommandSignatureVerifier::IFactory& signatureVerifierFactory, IRandomSource& random,
    const boost::posix_time::ptime& time) const {
  const std::uint32_t cipherId = GetCipherID();
  const auto decryptor = decryptorFactory.Create(cipherId);
  if (!decryptor) {
    commandcrypto::LogFailure(boost::wformat(L"ServerHello::DecryptPayload: invalid encryption chipher (%1%)") %
                              cipherId);
    return std::nullopt;
  }
  // Decrypt takes the key parameter before the data parameter, although their ids run the other
  // way (4, then 3).
  const auto innerCommand = decryptor->Decrypt(m_command, kEncryptedKey, kEncryptedData, random);
  if (!innerCommand) {
    commandcrypto::LogFailure(boost::wformat(L"ServerHello::DecryptPayload: decryption of payload failed (%1%)") %
                              m_command.ToString());
    return std::nullopt;
  }
  auto inner = ServerHelloInner::FromBCommand(*innerCommand, certificateVerifier, signatureVerifierFactory, time);
  if (!inner) {
    commandcrypto::LogFailure(boost::wformat(L"ServerHello::DecryptPayload: creation of payload failed (%1%)") %
                              innerCommand->ToString());
    return std::nullopt;
  }
  // The outer id is not covered by a signature, while the inner one is. With outer 2 and inner 1
  // the message is refused, although it decrypted and verified.
  if (inner->GetCipherID() != cipherId) {
    commandcrypto::LogFailure(
        boost::wformat(L"ServerHello::DecryptPayload: outer encryption choice differs from inner (%1% != %2%)") %
        cipherId % inner->GetCipherID());
    return std::nullopt;
  }
  return inner;
}

}  // namespace oxencrypt
