#pragma once
// The client's finish (type 5), signed by the client and carried encrypted for
// the server inside the ClientHandshake:
//
//   1 bytes  the client's transcript digest: hash of the ClientHello's and
//            then the ServerHelloInner's signed data
//   2 bytes  the pre-master secret (32 random bytes)
//   3 bytes  signed-parameter list: 1, 2, 3
//   4 bytes  signature

#include "encryption/handshake/HandshakeMessage.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace oxencrypt {

class ClientHandshakeFinish : public HandshakeMessage {
 public:
  static constexpr std::uint8_t kTranscriptDigest = 1;
  static constexpr std::uint8_t kPreMasterSecret = 2;
  static constexpr std::uint8_t kSignedList = 3;
  static constexpr std::uint8_t kSignature = 4;

  static const std::vector<std::uint8_t>& SignedIds();

  class Builder : public handshakewire::MessageBuilder<Builder> {
   public:
    Builder() : MessageBuilder(HandshakeMessageType::ClientHandshakeFinish) {}
    Builder& SetTranscriptDigest(const oxhelper::CByteArrayWrapper& digest) {
      return SetBytes(kTranscriptDigest, digest);
    }
    Builder& SetPreMasterSecret(const oxhelper::CByteArrayWrapper& secret) {
      return SetBytes(kPreMasterSecret, secret);
    }

    std::optional<oxhelper::BCommand> Build(SignatureRSA& signer, IRandomSource& random) const {
      return BuildSigned(kSignedList, kSignature, SignedIds(), signer, random, L"ClientHandshakeFinish::Builder");
    }
  };

  explicit ClientHandshakeFinish(oxhelper::BCommand command) : HandshakeMessage(std::move(command)) {}

  // Class and type, then the signature under the client's certificate (the
  // verifier's) with 1, 2 and 3 signed.
  static std::optional<ClientHandshakeFinish> FromBCommand(const oxhelper::BCommand& command,
                                                           ICommandSignatureVerifier& verifier);

  oxhelper::CByteArrayWrapper GetTranscriptDigest() const { return Bytes(kTranscriptDigest); }
  oxhelper::CByteArrayWrapper GetPreMasterSecret() const { return Bytes(kPreMasterSecret); }
  oxhelper::CByteArrayWrapper GetSignedList() const { return Bytes(kSignedList); }
  oxhelper::CByteArrayWrapper GetSignature() const { return Bytes(kSignature); }
};

}  // namespace oxencrypt
