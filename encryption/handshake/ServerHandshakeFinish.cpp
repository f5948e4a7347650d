/*
 * Turns a decrypted command into a ServerHandshakeFinish once its type and signature have passed
 * VerifyFinish; a refusal gives an empty result.
 */
#include "encryption/handshake/ServerHandshakeFinish.h"

namespace oxencrypt {

// The layout in FromBCommand lists the same IDs, so both lists have to change together.
const std::vector<std::uint8_t>& ServerHandshakeFinish::SignedIds() {
  static const std::vector<std::uint8_t> ids{1, 2};
  return ids;
}

std::optional<ServerHandshakeFinish> ServerHandshakeFinish::FromBCommand(const oxhelper::BCommand& command,
                                                                         ICommandSignatureVerifier& verifier) {
  static const handshakewire::FinishLayout layout{
      HandshakeMessageType::ServerHandshakeFinish,
      kSignedList,
      kSignature,
      {1, 2},
      L"ServerHandshakeFinish::FromBCommand: invalid finish BCommand type (%1%)",
      L"ServerHandshakeFinish::VerifySignature: signature verification failed"};
  if (!handshakewire::VerifyFinish(command, layout, verifier)) return std::nullopt;
  return ServerHandshakeFinish(command);
}

}  // namespace oxencrypt
