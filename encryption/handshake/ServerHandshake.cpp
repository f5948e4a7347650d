/*
 * Binds the server's second message to the shared handshakewire routines. FromBCommand admits a
 * command by its type, then the two decrypting reads hand the stored command and Layout() to those
 * routines, which learn from it where each part lies and what to log.
 */
#include "encryption/handshake/ServerHandshake.h"

namespace oxencrypt {

// The entries are positional: key part first, then data part, although their parameter numbers are
// 3 and 2. Swapping them would still compile. The static is built once, so the returned reference
// stays valid.
const handshakewire::HandshakeLayout& ServerHandshake::Layout() {
  // The texts name the finish where the peers do, one in lower case.
  static const handshakewire::HandshakeLayout layout{
      kEncryptedKey,
      kEncryptedData,
      kEncryptedSwitch,
      HandshakeMessageType::ServerSwitch,
      L"ServerHandshake::Builder::Build: encryption of payload failed",
      L"ServerHandshake::DecryptPayload: decryption of payload failed (%1%)",
      L"serverHandshakeFinish::DecryptPayload: creation of payload failed (%1%)",
      L"ServerHandshake::DecryptStartSerialNumber: decryption of payload failed (%1%)",
      L"ServerHandshakeFinish::DecryptStartSerialNumber: invalid switch BCommand type (%1%)",
      L"ServerHandshakeFinish::DecryptStartSerialNumber: serial number parameter missing (%1%)"};
  return layout;
}

std::optional<ServerHandshake> ServerHandshake::FromBCommand(const oxhelper::BCommand& command) {
  if (!handshakewire::CheckType(command, HandshakeMessageType::ServerHandshake,
                                L"ServerHandshake::FromBCommand: invalid BCommand type (%1%)"))
    return std::nullopt;
  return ServerHandshake(command);
}

// Has the form HandshakeSide::OpenPeerFinish calls; that method still compares the transcript
// digest afterwards.
std::optional<ServerHandshakeFinish> ServerHandshake::DecryptPayload(ICommandAsymDecryptor& decryptor,
                                                                     ICommandSignatureVerifier& verifier,
                                                                     IRandomSource& random) const {
  return handshakewire::DecryptPayload<ServerHandshakeFinish>(m_command, Layout(), decryptor, verifier, random);
}

// Needs the session key, so DeriveSessionKey has to come first.
std::optional<std::uint32_t> ServerHandshake::DecryptStartSerialNumber(ICommandSymDecryptor& decryptor,
                                                                       IRandomSource& random) const {
  return handshakewire::DecryptStartSerialNumber(m_command, Layout(), decryptor, random);
}

}  // namespace oxencrypt
