#pragma once
// The first message of the handshake (type 1), client to server, signed by the
// client:
//
//   1 uint32       target ID: the remote ID the client wants to reach
//   2 uint32       sender ID: the client's own ID
//   3 certificate  the client's machine certificate
//   4 bytes        client random (16 bytes)
//   5 id list      cipher ids the client supports, in its order of preference
//   6 id list      hash ids the client supports, in its order of preference
//   7 uint32       protocol version (this side always sends 1)
//   8 bytes        validity proof of the client's certificate
//   9 uint32       the client's connection ID
//  10 bytes        signed-parameter list: 1-10, 12, 13
//  11 bytes        signature
//  12 id list      the client's provider IDs; absent when there are none
//  13 any          not written here; signed when present

#include "encryption/certificates/CertificateMachine.h"
#include "encryption/handshake/HandshakeMessage.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace oxencrypt {

class ClientHello : public HandshakeMessage {
 public:
  static constexpr std::uint8_t kTargetID = 1;
  static constexpr std::uint8_t kSenderID = 2;
  static constexpr std::uint8_t kCertificate = 3;
  static constexpr std::uint8_t kRandom = 4;
  static constexpr std::uint8_t kCiphers = 5;
  static constexpr std::uint8_t kHashes = 6;
  static constexpr std::uint8_t kProtocolVersion = 7;
  static constexpr std::uint8_t kCertificateValidity = 8;
  static constexpr std::uint8_t kConnectionID = 9;
  static constexpr std::uint8_t kSignedList = 10;
  static constexpr std::uint8_t kSignature = 11;
  static constexpr std::uint8_t kProviderIDs = 12;

  // The signed list as written, and what a receiver demands of it.
  static const std::vector<std::uint8_t>& SignedIds();
  static const ICommandSignatureVerifier::IdSet& RequiredIds();
  static const ICommandSignatureVerifier::IdSet& OptionalIds();

  class Builder : public handshakewire::MessageBuilder<Builder> {
   public:
    Builder() : MessageBuilder(HandshakeMessageType::ClientHello) {}
    Builder& SetTargetID(std::uint32_t id) { return SetUInt32(kTargetID, id); }
    Builder& SetSenderID(std::uint32_t id) { return SetUInt32(kSenderID, id); }
    // Parameters 3 and 8. An invalid certificate is remembered: Build then
    // yields no message.
    Builder& SetCertificate(const Certificate& certificate, const oxhelper::CByteArrayWrapper& validityProof) {
      return MessageBuilder::SetCertificate(kCertificate, kCertificateValidity, certificate, validityProof);
    }
    Builder& SetRandom(const oxhelper::CByteArrayWrapper& random) { return SetBytes(kRandom, random); }
    Builder& SetSupportedCiphers(const std::vector<std::uint32_t>& ids) { return SetIdList(kCiphers, ids); }
    Builder& SetSupportedHashes(const std::vector<std::uint32_t>& ids) { return SetIdList(kHashes, ids); }
    Builder& SetProtocolVersion(std::uint32_t version) { return SetUInt32(kProtocolVersion, version); }
    Builder& SetConnectionID(std::uint32_t id) { return SetUInt32(kConnectionID, id); }
    Builder& SetProviderIDs(const std::vector<std::uint32_t>& ids) { return SetIdList(kProviderIDs, ids); }

    // A copy of the command with the signed list and the signature.
    std::optional<oxhelper::BCommand> Build(SignatureRSA& signer, IRandomSource& random) const {
      return BuildSigned(kSignedList, kSignature, SignedIds(), signer, random, L"ClientHello::Builder");
    }
  };

  // The message over a command without any check (the own, just built one).
  explicit ClientHello(oxhelper::BCommand command) : HandshakeMessage(std::move(command)) {}

  // A peer's message: class and type, then the certificate with its validity
  // proof against the CA at `time`, then the signature under the certificate.
  static std::optional<ClientHello> FromBCommand(const oxhelper::BCommand& command,
                                                 ICommandCertificateVerifier& certificateVerifier,
                                                 ICommandSignatureVerifier::IFactory& signatureVerifierFactory,
                                                 const boost::posix_time::ptime& time);

  std::uint32_t GetTargetID() const { return UInt32(kTargetID); }
  std::uint32_t GetSenderID() const { return UInt32(kSenderID); }
  CertificateMachine GetCertificate() const { return CertificateMachine(m_command.GetParam(kCertificate)); }
  oxhelper::CByteArrayWrapper GetRandom() const { return Bytes(kRandom); }
  std::vector<std::uint32_t> GetSupportedCiphers() const { return IdList(kCiphers); }
  std::vector<std::uint32_t> GetSupportedHashes() const { return IdList(kHashes); }
  std::uint32_t GetProtocolVersion() const { return UInt32(kProtocolVersion); }
  oxhelper::CByteArrayWrapper GetCertificateValidity() const { return Bytes(kCertificateValidity); }
  std::uint32_t GetConnectionID() const { return UInt32(kConnectionID); }
  oxhelper::CByteArrayWrapper GetSignedList() const { return Bytes(kSignedList); }
  oxhelper::CByteArrayWrapper GetSignature() const { return Bytes(kSignature); }
  // Empty when the client announced none; an announced list may be empty.
  std::optional<std::vector<std::uint32_t>> GetProviderIDs() const { return OptionalIdList(kProviderIDs); }

  // Feeds the signed data into the transcript hash; false (nothing fed) when
  // they cannot be built, which a built or verified message never meets.
  [[nodiscard]] bool FeedTranscript(CryptoHash& hash) const;
};

}  // namespace oxencrypt
