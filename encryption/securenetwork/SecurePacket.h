#pragma once
// What two connections exchange once their handshake is done (class 15,
// type 11):
//
//   1 uint32  SenderID      the payload's SenderID, in clear
//   2 uint32  ConnectionID  the receiver's connection ID for this channel, in clear
//   3 bytes   Payload       the SecurePacketPayload command, encrypted with
//                           the session key (authenticated cipher, fresh
//                           nonce, no associated data)
//
// The clear fields only route the packet; serial, target and inner sender are
// encrypted and authenticated. Numbers read as 0 when absent or not 4 bytes.

#include "core/commands/BCommand.h"
#include "core/runtime/CByteArrayWrapper.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace oxencrypt {

class ICommandSymDecryptor;
class ICommandSymEncryptor;
class IRandomSource;

class SecurePacket {
 public:
  static constexpr std::uint8_t kCommandType = 11;
  static constexpr std::uint8_t kSenderID = 1;
  static constexpr std::uint8_t kConnectionID = 2;
  static constexpr std::uint8_t kPayload = 3;

  class Builder {
   public:
    Builder();
    Builder& SetSenderID(std::uint32_t id);
    Builder& SetConnectionID(std::uint32_t id);
    // The SecurePacketPayload command that Build encrypts.
    Builder& SetPayload(const oxhelper::BCommand& payload);
    // The same command given as its wire form (replaces SetPayload's).
    Builder& SetPayloadWireForm(const oxhelper::ByteArrayTuple& wire);
    // The packet with the encrypted payload; nothing after the level-300 line
    // "SecurePacket::Builder::Build: encryption of payload failed".
    std::optional<oxhelper::BCommand> Build(ICommandSymEncryptor& encryptor, IRandomSource& random) const;

   private:
    oxhelper::BCommand m_command;
    oxhelper::BCommand m_payload;
    std::optional<oxhelper::ByteArrayTuple> m_payloadWire;
  };

  // The payload command, given as its wire form, encrypted as Build
  // encrypts it; nothing after Build's level-300 line when that fails.
  static std::optional<oxhelper::CByteArrayWrapper> EncryptPayloadWireForm(ICommandSymEncryptor& encryptor,
                                                                           IRandomSource& random,
                                                                           const oxhelper::ByteArrayTuple& wire);
  // The packet around a payload that is already encrypted, as the builder
  // makes it with both numbers set: the numbers share one small buffer and
  // the encrypted payload's buffer is kept, not copied.
  static oxhelper::BCommand Make(std::uint32_t senderID, std::uint32_t connectionID,
                                 const oxhelper::ByteArrayTuple& encryptedPayload);
  // The same packet's wire form, written straight into one buffer (what
  // Make(...).Serialize() gives, without the command).
  static oxhelper::ByteArrayTuple WireForm(std::uint32_t senderID, std::uint32_t connectionID,
                                           const oxhelper::ByteArrayTuple& encryptedPayload);

  // A command of class 15 and type 11; nothing for any other.
  static std::optional<SecurePacket> FromBCommand(const oxhelper::BCommand& command);

  std::uint32_t GetSenderID() const;
  std::uint32_t GetConnectionID() const;
  // The encrypted payload.
  oxhelper::CByteArrayWrapper GetPayload() const;
  // The decrypted payload command (any command; the caller checks what it
  // is); nothing when decryption fails (the decryptor logs why).
  std::optional<oxhelper::BCommand> DecryptPayload(ICommandSymDecryptor& decryptor, IRandomSource& random) const;
  const oxhelper::BCommand& GetCommand() const { return m_command; }

  // "SenderID=5; ConnectionID=3; Payload={size=.., bytes=..}; "
  std::string ToString() const;

 private:
  explicit SecurePacket(oxhelper::BCommand command) : m_command(std::move(command)) {}

  oxhelper::BCommand m_command;
};

std::ostream& operator<<(std::ostream& stream, const SecurePacket& packet);

}  // namespace oxencrypt
