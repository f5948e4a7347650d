/*
 * Fixes which parameters of the server's inner hello are signed and runs the checks that turn a
 * received command into a typed message; the signed data also feed the transcript hash.
 */
#include "encryption/handshake/ServerHelloInner.h"

namespace oxencrypt {

const std::vector<std::uint8_t>& ServerHelloInner::SignedIds() {
  // 10 is left out because a signature cannot cover itself; 9 is in, so the list of signed ids is
  // itself signed.
  static const std::vector<std::uint8_t> ids{1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13};
  return ids;
}

const ICommandSignatureVerifier::IdSet& ServerHelloInner::RequiredIds() {
  // These nine and the three of OptionalIds together make up SignedIds, so a change to one set has
  // to be carried into the others.
  static const ICommandSignatureVerifier::IdSet ids{1, 2, 3, 4, 5, 6, 7, 8, 9};
  return ids;
}

const ICommandSignatureVerifier::IdSet& ServerHelloInner::OptionalIds() {
  static const ICommandSignatureVerifier::IdSet ids{11, 12, 13};
  return ids;
}

std::optional<ServerHelloInner> ServerHelloInner::FromBCommand(
    const oxhelper::BCommand& command, ICommandCertificateVerifier& certificateVerifier,
    ICommandSignatureVerifier::IFactory& signatureVerifierFactory, const boost::posix_time::ptime& time) {
  // The failure texts of the inner message's checks name the outer message.
  static const handshakewire::HelloLayout layout{
      L"ServerHello", kCertificate, kCertificateValidity, kSignedList, kSignature, RequiredIds(), OptionalIds()};
  if (!handshakewire::CheckType(command, HandshakeMessageType::ServerHelloInner,
                                L"ServerHelloInner::FromBCommand: invalid BCommand type (%1%)") ||
      !handshakewire::VerifyHello(command, layout, certificateVerifier, signatureVerifierFactory, time))
    return std::nullopt;
  return ServerHelloInner(command);
}

bool ServerHelloInner::FeedTranscript(CryptoHash& hash) const {
  return handshakewire::FeedSignedParameters(m_command, kSignedList, hash);
}

}  // namespace oxencrypt
