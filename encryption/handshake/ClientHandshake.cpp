/*
 * Reads the client's handshake command: FromBCommand admits it by type, and the decrypt methods
 * hand the stored command to the shared handshakewire routines. Layout supplies what is specific
 * to this message, namely its parameter ids, the expected switch type and the error texts.
 */
#include "encryption/handshake/ClientHandshake.h"

#include "encryption/crypto/CryptoHash.h"

namespace oxencrypt {

const handshakewire::HandshakeLayout& ClientHandshake::Layout() {
  // The switch texts name the finish: that is how the peers write them.
  static const handshakewire::HandshakeLayout layout{
      kEncryptedKey,
      kEncryptedData,
      kEncryptedSwitch,
      HandshakeMessageType::ClientSwitch,
      L"ClientHandshake::Builder::Build: encryption of payload failed",
      L"ClientHandshake::DecryptPayload: decryption of payload failed (%1%)",
      L"ClientHandshake::DecryptPayload: creation of payload failed (%1%)",
      L"ClientHandshake::DecryptStartSerialNumber: decryption of payload failed (%1%)",
      L"ClientHandshakeFinish::DecryptStartSerialNumber: invalid switch BCommand type (%1%)",
      L"ClientHandshakeFinish::DecryptStartSerialNumber: serial number parameter missing (%1%)"};
  return layout;
}

// The type is checked before an object exists, so a command of another type yields an empty
// optional instead of a handshake.
std::optional<ClientHandshake> ClientHandshake::FromBCommand(const oxhelper::BCommand& command) {
  if (!handshakewire::CheckType(command, HandshakeMessageType::ClientHandshake,
                                L"ClientHandshake::FromBCommand: invalid BCommand type (%1%)"))
    return std::nullopt;
  return ClientHandshake(command);
}

std::optional<ClientHandshakeFinish> ClientHandshake::DecryptPayload(ICommandAsymDecryptor& decryptor,
                                                                     ICommandSignatureVerifier& verifier,
                                                                     IRandomSource& random) const {
  return handshakewire::DecryptPayload<ClientHandshakeFinish>(m_command, Layout(), decryptor, verifier, random);
}

std::optional<std::uint32_t> ClientHandshake::DecryptStartSerialNumber(ICommandSymDecryptor& decryptor,
                                                                       IRandomSource& random) const {
  return handshakewire::DecryptStartSerialNumber(m_command, Layout(), decryptor, random);
}

// The order switch, data, key is part of the hash input and differs from the order in Layout; the
// other side must feed the same sequence to get an equal digest. The hash is not finished here, so
// the caller can add more to it.
void ClientHandshake::FeedTranscript(CryptoHash& hash) const {
  for (std::uint8_t id : {kEncryptedSwitch, kEncryptedData, kEncryptedKey}) hash.Update(Bytes(id));
}

}  // namespace oxencrypt
