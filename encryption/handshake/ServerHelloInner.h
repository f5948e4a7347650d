#pragma once
// The server's answer to the ClientHello (type 3), signed by the server and
// carried encrypted for the client inside the ServerHello:
//
//   1 uint32       the client's ID as taken from the client's certificate
//   2 uint32       the server's own ID for this connection
//   3 certificate  the server's machine certificate
//   4 uint32       chosen cipher id
//   5 uint32       chosen hash id
//   6 bytes        server random (16 bytes)
//   7 uint32       protocol version: the client's if it is 0 or 1, else 1
//   8 bytes        validity proof of the server's certificate
//   9 bytes        signed-parameter list: 1-9, 11, 12, 13
//  10 bytes        signature
//  11 id list      the server's provider IDs; absent when there are none
//  12, 13 any      not written here; signed when present

#include "encryption/certificates/CertificateMachine.h"
#include "encryption/handshake/HandshakeMessage.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace oxencrypt {

class ServerHelloInner : public HandshakeMessage {
 public:
  static constexpr std::uint8_t kClientID = 1;
  static constexpr std::uint8_t kServerID = 2;
  static constexpr std::uint8_t kCertificate = 3;
  static constexpr std::uint8_t kCipherID = 4;
  static constexpr std::uint8_t kHashID = 5;
  static constexpr std::uint8_t kRandom = 6;
  static constexpr std::uint8_t kProtocolVersion = 7;
  static constexpr std::uint8_t kCertificateValidity = 8;
  static constexpr std::uint8_t kSignedList = 9;
  static constexpr std::uint8_t kSignature = 10;
  static constexpr std::uint8_t kProviderIDs = 11;

  static const std::vector<std::uint8_t>& SignedIds();
  static const ICommandSignatureVerifier::IdSet& RequiredIds();
  static const ICommandSignatureVerifier::IdSet& OptionalIds();

  class Builder : public handshakewire::MessageBuilder<Builder> {
   public:
    Builder() : MessageBuilder(HandshakeMessageType::ServerHelloInner) {}
    Builder& SetClientID(std::uint32_t id) { return SetUInt32(kClientID, id); }
    Builder& SetServerID(std::uint32_t id) { return SetUInt32(kServerID, id); }
    // Parameters 3 and 8. An invalid certificate is remembered: Build then
    // yields no message.
    Builder& SetCertificate(const Certificate& certificate, const oxhelper::CByteArrayWrapper& validityProof) {
      return MessageBuilder::SetCertificate(kCertificate, kCertificateValidity, certificate, validityProof);
    }
    Builder& SetCipherID(std::uint32_t id) { return SetUInt32(kCipherID, id); }
    Builder& SetHashID(std::uint32_t id) { return SetUInt32(kHashID, id); }
    Builder& SetRandom(const oxhelper::CByteArrayWrapper& random) { return SetBytes(kRandom, random); }
    Builder& SetProtocolVersion(std::uint32_t version) { return SetUInt32(kProtocolVersion, version); }
    Builder& SetProviderIDs(const std::vector<std::uint32_t>& ids) { return SetIdList(kProviderIDs, ids); }

    // A copy of the command with the signed list and the signature.
    std::optional<oxhelper::BCommand> Build(SignatureRSA& signer, IRandomSource& random) const {
      return BuildSigned(kSignedList, kSignature, SignedIds(), signer, random, L"ServerHelloInner::Builder");
    }
  };

  // The message over a command without any check (the own, just built one).
  explicit ServerHelloInner(oxhelper::BCommand command) : HandshakeMessage(std::move(command)) {}

  // Class and type, then the certificate with its validity proof against the
  // CA at `time`, then the signature under the certificate.
  static std::optional<ServerHelloInner> FromBCommand(const oxhelper::BCommand& command,
                                                      ICommandCertificateVerifier& certificateVerifier,
                                                      ICommandSignatureVerifier::IFactory& signatureVerifierFactory,
                                                      const boost::posix_time::ptime& time);

  std::uint32_t GetClientID() const { return UInt32(kClientID); }
  std::uint32_t GetServerID() const { return UInt32(kServerID); }
  CertificateMachine GetCertificate() const { return CertificateMachine(m_command.GetParam(kCertificate)); }
  std::uint32_t GetCipherID() const { return UInt32(kCipherID); }
  std::uint32_t GetHashID() const { return UInt32(kHashID); }
  oxhelper::CByteArrayWrapper GetRandom() const { return Bytes(kRandom); }
  std::uint32_t GetProtocolVersion() const { return UInt32(kProtocolVersion); }
  oxhelper::CByteArrayWrapper GetCertificateValidity() const { return Bytes(kCertificateValidity); }
  oxhelper::CByteArrayWrapper GetSignedList() const { return Bytes(kSignedList); }
  oxhelper::CByteArrayWrapper GetSignature() const { return Bytes(kSignature); }
  // Empty when the server announced none; an announced list may be empty.
  std::optional<std::vector<std::uint32_t>> GetProviderIDs() const { return OptionalIdList(kProviderIDs); }

  // Feeds the signed data into the transcript hash; false (nothing fed) when
  // they cannot be built, which a built or verified message never meets.
  [[nodiscard]] bool FeedTranscript(CryptoHash& hash) const;
};

}  // namespace oxencrypt
