#pragma once
// The plaintext of a secure packet (class 15, type 12): what the packet
// encryption of a connection encrypts into a SecurePacket.
//
//   1 uint32  SenderID     ID of the sending side
//   2 uint32  TargetID     ID the packet is addressed to
//   3 uint32  PacketID     serial number (an acknowledgement repeats the
//                          serial of the packet it answers)
//   4 uint32  PayloadType  0 carrier-command data, 1 raw bytes, 2 serialised
//                          BCommand, 3 no payload (PayloadType in IPayload.h)
//   5 bytes   Payload      empty for type 3
//
// Numbers read as 0 when absent or not 4 bytes long.

#include "core/commands/BCommand.h"
#include "core/runtime/CByteArrayWrapper.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace oxencrypt {

class SecurePacketPayload {
 public:
  static constexpr std::uint8_t kCommandType = 12;
  static constexpr std::uint8_t kSenderID = 1;
  static constexpr std::uint8_t kTargetID = 2;
  static constexpr std::uint8_t kPacketID = 3;
  static constexpr std::uint8_t kPayloadType = 4;
  static constexpr std::uint8_t kPayload = 5;

  class Builder {
   public:
    Builder();
    Builder& SetSenderID(std::uint32_t id);
    Builder& SetTargetID(std::uint32_t id);
    Builder& SetPacketID(std::uint32_t id);
    Builder& SetPayloadType(std::uint32_t type);
    // Written also when empty (a zero-length parameter).
    Builder& SetPayload(const oxhelper::CByteArrayWrapper& bytes);
    oxhelper::BCommand Build() const { return m_command; }

   private:
    oxhelper::BCommand m_command;
  };

  // The wire form that the Builder's command with these values serialises to,
  // written straight into one buffer (no command is built on the way). A
  // payload length without a buffer is an empty payload.
  static oxhelper::ByteArrayTuple WireForm(std::uint32_t senderID, std::uint32_t targetID, std::uint32_t packetID,
                                           std::uint32_t payloadType, const oxhelper::ByteArrayTuple& payload);
  // The same with a command's wire form as the payload, written in place.
  static oxhelper::ByteArrayTuple WireForm(std::uint32_t senderID, std::uint32_t targetID, std::uint32_t packetID,
                                           std::uint32_t payloadType, const oxhelper::BCommand& payload);

  // A command of class 15 and type 12; nothing for any other.
  static std::optional<SecurePacketPayload> FromBCommand(const oxhelper::BCommand& command);
  static std::optional<SecurePacketPayload> FromBCommand(oxhelper::BCommand&& command);

  std::uint32_t GetSenderID() const;
  std::uint32_t GetTargetID() const;
  std::uint32_t GetPacketID() const;
  std::uint32_t GetPayloadType() const;
  oxhelper::CByteArrayWrapper GetPayload() const;
  const oxhelper::BCommand& GetCommand() const { return m_command; }

  // "SenderID=5; TargetID=9; PacketID=7; PayloadType=1; Payload={size=2, bytes=4142}; "
  std::string ToString() const;

 private:
  explicit SecurePacketPayload(oxhelper::BCommand command) : m_command(std::move(command)) {}

  oxhelper::BCommand m_command;
};

std::ostream& operator<<(std::ostream& stream, const SecurePacketPayload& payload);

}  // namespace oxencrypt
