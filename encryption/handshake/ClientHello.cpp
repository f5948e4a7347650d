/*
 * Keeps the id sets for signing and checking a ClientHello, and the checked way from a received
 * command to a message. The sender signs by the first set, while the receiver judges the signed
 * list by the required and optional ones. Once accepted, the message's own signed list selects
 * what enters the transcript hash.
 */
#include "encryption/handshake/ClientHello.h"

namespace oxencrypt {

const std::vector<std::uint8_t>& ClientHello::SignedIds() {
  static const std::vector<std::uint8_t> ids{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13};
  return ids;
}

const ICommandSignatureVerifier::IdSet& ClientHello::RequiredIds() {
  static const ICommandSignatureVerifier::IdSet ids{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  return ids;
}

// The builder has no setter for 13, yet a peer may sign it.
const ICommandSignatureVerifier::IdSet& ClientHello::OptionalIds() {
  static const ICommandSignatureVerifier::IdSet ids{12, 13};
  return ids;
}

std::optional<ClientHello> ClientHello::FromBCommand(const oxhelper::BCommand& command,
                                                     ICommandCertificateVerifier& certificateVerifier,
                                                     ICommandSignatureVerifier::IFactory& signatureVerifierFactory,
                                                     const boost::posix_time::ptime& time) {
  static const handshakewire::HelloLayout layout{
      L"ClientHello", kCertificate, kCertificateValidity, kSignedList, kSignature, RequiredIds(), OptionalIds()};
  // The type is tested first, so a command of another type never reaches the certificate and
  // signature checks.
  if (!handshakewire::CheckType(command, HandshakeMessageType::ClientHello,
                                L"ClientHello::FromBCommand: invalid BCommand type (%1%)") ||
      !handshakewire::VerifyHello(command, layout, certificateVerifier, signatureVerifierFactory, time))
    return std::nullopt;
  return ClientHello(command);
}

bool ClientHello::FeedTranscript(CryptoHash& hash) const {
  return handshakewire::FeedSignedParameters(m_command, kSignedList, hash);
}

}  // namespace oxencrypt
