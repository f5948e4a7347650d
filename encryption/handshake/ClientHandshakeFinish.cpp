/*
 * Fixes which parameters the client's finish signs, and turns a received command into a message
 * object only after VerifyFinish has accepted it with the caller's verifier.
 */
#include "encryption/handshake/ClientHandshakeFinish.h"

namespace oxencrypt {

const std::vector<std::uint8_t>& ClientHandshakeFinish::SignedIds() {
  static const std::vector<std::uint8_t> ids{1, 2, 3};
  return ids;
}

std::optional<ClientHandshakeFinish> ClientHandshakeFinish::FromBCommand(const oxhelper::BCommand& command,
                                                                         ICommandSignatureVerifier& verifier) {
  // The ids listed here repeat SignedIds(), which the builder signs with; change both together.
  static const handshakewire::FinishLayout layout{
      HandshakeMessageType::ClientHandshakeFinish,
      kSignedList,
      kSignature,
      {1, 2, 3},
      L"ClientHandshakeFinish::FromBCommand: invalid finish BCommand type (%1%)",
      L"ClientHandshakeFinish::VerifySignature: signature verification failed"};
  if (!handshakewire::VerifyFinish(command, layout, verifier)) return std::nullopt;
  return ClientHandshakeFinish(command);
}

}  // namespace oxencrypt
