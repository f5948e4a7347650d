#include "encryption/securenetwork/SecurePacketPayload.h"

#include "encryption/handshake/HandshakeMessage.h"
#include "encryption/securenetwork/SecureChannelRecordText.h"

#include <sstream>

namespace oxencrypt {

SecurePacketPayload::Builder::Builder() : m_command(handshakewire::NewMessage(kCommandType)) {}

SecurePacketPayload::Builder& SecurePacketPayload::Builder::SetSenderID(std::uint32_t id) {
  m_command.AddParamUInt(kSenderID, id);
  return *this;
}

SecurePacketPayload::Builder& SecurePacketPayload::Builder::SetTargetID(std::uint32_t id) {
  m_command.AddParamUInt(kTargetID, id);
  return *this;
}

SecurePacketPayload::Builder& SecurePacketPayload::Builder::SetPacketID(std::uint32_t id) {
  m_command.AddParamUInt(kPacketID, id);
  return *this;
}

SecurePacketPayload::Builder& SecurePacketPayload::Builder::SetPayloadType(std::uint32_t type) {
  m_command.AddParamUInt(kPayloadType, type);
  return *this;
}

SecurePacketPayload::Builder& SecurePacketPayload::Builder::SetPayload(const oxhelper::CByteArrayWrapper& bytes) {
  m_command.AddParamByteArray(kPayload, bytes);
  return *this;
}

std::optional<SecurePacketPayload> SecurePacketPayload::FromBCommand(const oxhelper::BCommand& command) {
  if (!handshakewire::HasType(command, kCommandType)) return std::nullopt;
  return SecurePacketPayload(command);
}

std::uint32_t SecurePacketPayload::GetSenderID() const { return handshakewire::ReadUInt32(m_command, kSenderID); }
std::uint32_t SecurePacketPayload::GetTargetID() const { return handshakewire::ReadUInt32(m_command, kTargetID); }
std::uint32_t SecurePacketPayload::GetPacketID() const { return handshakewire::ReadUInt32(m_command, kPacketID); }
std::uint32_t SecurePacketPayload::GetPayloadType() const {
  return handshakewire::ReadUInt32(m_command, kPayloadType);
}
oxhelper::CByteArrayWrapper SecurePacketPayload::GetPayload() const {
  return oxhelper::CByteArrayWrapper(m_command.GetParam(kPayload), 1);
}

std::string SecurePacketPayload::ToString() const {
  std::ostringstream stream;
  stream << *this;
  return stream.str();
}

std::ostream& operator<<(std::ostream& stream, const SecurePacketPayload& payload) {
  const oxhelper::BCommand& command = payload.GetCommand();
  recordtext::PrintUInt32Field(stream, command, SecurePacketPayload::kSenderID, "SenderID");
  recordtext::PrintUInt32Field(stream, command, SecurePacketPayload::kTargetID, "TargetID");
  recordtext::PrintUInt32Field(stream, command, SecurePacketPayload::kPacketID, "PacketID");
  recordtext::PrintUInt32Field(stream, command, SecurePacketPayload::kPayloadType, "PayloadType");
  recordtext::PrintBytesField(stream, command, SecurePacketPayload::kPayload, "Payload");
  return stream;
}

}  // namespace oxencrypt
