#pragma once
// The server's second message (type 7), carrying the ServerHandshakeFinish
// encrypted for the client and the ServerSwitch (type 9: parameter 1, uint32,
// the server's start serial number) under the session key:
//
//   1 uint32  the client's connection ID
//   2 bytes   data part of the encrypted ServerHandshakeFinish
//   3 bytes   key part of the encrypted ServerHandshakeFinish
//   4 bytes   the ServerSwitch under the session key
//
// (The ClientHandshake places them differently.)

#include "encryption/handshake/HandshakeMessage.h"
#include "encryption/handshake/ServerHandshakeFinish.h"

#include <cstdint>
#include <optional>

namespace oxencrypt {

class ServerHandshake : public HandshakeMessage {
 public:
  static constexpr std::uint8_t kClientConnectionID = 1;
  static constexpr std::uint8_t kEncryptedData = 2;
  static constexpr std::uint8_t kEncryptedKey = 3;
  static constexpr std::uint8_t kEncryptedSwitch = 4;

  // Writes 2, 3 and 4 as its layout places them.
  class Builder : public handshakewire::HandshakeBuilder<Builder, ServerHandshake> {
   public:
    Builder() : HandshakeBuilder(HandshakeMessageType::ServerHandshake) {}
    Builder& SetClientConnectionID(std::uint32_t id) { return SetUInt32(kClientConnectionID, id); }
  };

  explicit ServerHandshake(oxhelper::BCommand command) : HandshakeMessage(std::move(command)) {}

  // Class and type only; the content is checked by the two decrypting reads.
  static std::optional<ServerHandshake> FromBCommand(const oxhelper::BCommand& command);

  // The finish, decrypted with the own private key and its signature checked
  // under the server's certificate (the verifier's).
  std::optional<ServerHandshakeFinish> DecryptPayload(ICommandAsymDecryptor& decryptor,
                                                      ICommandSignatureVerifier& verifier, IRandomSource& random) const;
  // The server's start serial number from the switch, decrypted with the session key.
  std::optional<std::uint32_t> DecryptStartSerialNumber(ICommandSymDecryptor& decryptor, IRandomSource& random) const;

  std::uint32_t GetClientConnectionID() const { return UInt32(kClientConnectionID); }
  oxhelper::CByteArrayWrapper GetEncryptedData() const { return Bytes(kEncryptedData); }
  oxhelper::CByteArrayWrapper GetEncryptedKey() const { return Bytes(kEncryptedKey); }
  oxhelper::CByteArrayWrapper GetEncryptedSwitch() const { return Bytes(kEncryptedSwitch); }

  static const handshakewire::HandshakeLayout& Layout();
};

}  // namespace oxencrypt
