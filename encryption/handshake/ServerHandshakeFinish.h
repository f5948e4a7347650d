#pragma once
// The server's finish (type 8), signed by the server and carried encrypted for
// the client inside the ServerHandshake:
//
//   1 bytes  the server's transcript digest: hash of the ClientHello's and the
//            ServerHelloInner's signed data and the raw ClientHandshake
//            parameters 2, 3 and 4
//   2 bytes  signed-parameter list: 1, 2
//   3 bytes  signature

#include "encryption/handshake/HandshakeMessage.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace oxencrypt {

class ServerHandshakeFinish : public HandshakeMessage {
 public:
  static constexpr std::uint8_t kTranscriptDigest = 1;
  static constexpr std::uint8_t kSignedList = 2;
  static constexpr std::uint8_t kSignature = 3;

  static const std::vector<std::uint8_t>& SignedIds();

  class Builder : public handshakewire::MessageBuilder<Builder> {
   public:
    Builder() : MessageBuilder(HandshakeMessageType::ServerHandshakeFinish) {}
    Builder& SetTranscriptDigest(const oxhelper::CByteArrayWrapper& digest) {
      return SetBytes(kTranscriptDigest, digest);
    }

    std::optional<oxhelper::BCommand> Build(SignatureRSA& signer, IRandomSource& random) const {
      return BuildSigned(kSignedList, kSignature, SignedIds(), signer, random, L"ServerHandshakeFinish::Builder");
    }
  };

  explicit ServerHandshakeFinish(oxhelper::BCommand command) : HandshakeMessage(std::move(command)) {}

  // Class and type, then the signature under the server's certificate (the
  // verifier's) with 1 and 2 signed.
  static std::optional<ServerHandshakeFinish> FromBCommand(const oxhelper::BCommand& command,
                                                           ICommandSignatureVerifier& verifier);

  oxhelper::CByteArrayWrapper GetTranscriptDigest() const { return Bytes(kTranscriptDigest); }
  oxhelper::CByteArrayWrapper GetSignedList() const { return Bytes(kSignedList); }
  oxhelper::CByteArrayWrapper GetSignature() const { return Bytes(kSignature); }
};

}  // namespace oxencrypt
