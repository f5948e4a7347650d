#pragma once
// The client's second message (type 4), carrying the ClientHandshakeFinish
// encrypted for the server and the ClientSwitch (type 6: parameter 1, uint32,
// the client's start serial number) under the session key:
//
//   1 uint32  the server's connection ID (ServerHello parameter 7)
//   2 bytes   the ClientSwitch under the session key
//   3 bytes   data part of the encrypted ClientHandshakeFinish
//   4 bytes   key part of the encrypted ClientHandshakeFinish
//   5 bytes   an optional extra command; never written or read here
//
// (The ServerHandshake places them differently.)

#include "encryption/handshake/ClientHandshakeFinish.h"
#include "encryption/handshake/HandshakeMessage.h"

#include <cstdint>
#include <optional>

namespace oxencrypt {

class ClientHandshake : public HandshakeMessage {
 public:
  static constexpr std::uint8_t kServerConnectionID = 1;
  static constexpr std::uint8_t kEncryptedSwitch = 2;
  static constexpr std::uint8_t kEncryptedData = 3;
  static constexpr std::uint8_t kEncryptedKey = 4;

  // Writes 2, 3 and 4 as its layout places them.
  class Builder : public handshakewire::HandshakeBuilder<Builder, ClientHandshake> {
   public:
    Builder() : HandshakeBuilder(HandshakeMessageType::ClientHandshake) {}
    Builder& SetServerConnectionID(std::uint32_t id) { return SetUInt32(kServerConnectionID, id); }
  };

  explicit ClientHandshake(oxhelper::BCommand command) : HandshakeMessage(std::move(command)) {}

  // Class and type only; the content is checked by the two decrypting reads.
  static std::optional<ClientHandshake> FromBCommand(const oxhelper::BCommand& command);

  // The finish, decrypted with the own private key and its signature checked
  // under the client's certificate (the verifier's).
  std::optional<ClientHandshakeFinish> DecryptPayload(ICommandAsymDecryptor& decryptor,
                                                      ICommandSignatureVerifier& verifier, IRandomSource& random) const;
  // The client's start serial number from the switch, decrypted with the session key.
  std::optional<std::uint32_t> DecryptStartSerialNumber(ICommandSymDecryptor& decryptor, IRandomSource& random) const;

  // Feeds the raw bytes of parameters 2, 3 and 4, in this order, into the
  // server's transcript hash.
  void FeedTranscript(CryptoHash& hash) const;

  std::uint32_t GetServerConnectionID() const { return UInt32(kServerConnectionID); }
  oxhelper::CByteArrayWrapper GetEncryptedSwitch() const { return Bytes(kEncryptedSwitch); }
  oxhelper::CByteArrayWrapper GetEncryptedData() const { return Bytes(kEncryptedData); }
  oxhelper::CByteArrayWrapper GetEncryptedKey() const { return Bytes(kEncryptedKey); }

  static const handshakewire::HandshakeLayout& Layout();
};

}  // namespace oxencrypt
