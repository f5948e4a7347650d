#include "encryption/securenetwork/SecurePacket.h"

#include "core/runtime/Logging.h"
#include "encryption/handshake/HandshakeMessage.h"
#include "encryption/commands/ICommandSymDecryptor.h"
#include "encryption/commands/ICommandSymEncryptor.h"
#include "encryption/securenetwork/SecureChannelRecordText.h"

#include <sstream>

namespace oxencrypt {

SecurePacket::Builder::Builder() : m_command(handshakewire::NewMessage(kCommandType)) {}

SecurePacket::Builder& SecurePacket::Builder::SetSenderID(std::uint32_t id) {
  m_command.AddParamUInt(kSenderID, id);
  return *this;
}

SecurePacket::Builder& SecurePacket::Builder::SetConnectionID(std::uint32_t id) {
  m_command.AddParamUInt(kConnectionID, id);
  return *this;
}

SecurePacket::Builder& SecurePacket::Builder::SetPayload(const oxhelper::BCommand& payload) {
  m_payload = payload;
  m_payloadWire.reset();
  return *this;
}

SecurePacket::Builder& SecurePacket::Builder::SetPayloadWireForm(const oxhelper::ByteArrayTuple& wire) {
  m_payloadWire = wire;
  return *this;
}

std::optional<oxhelper::BCommand> SecurePacket::Builder::Build(ICommandSymEncryptor& encryptor,
                                                               IRandomSource& random) const {
  const auto encrypted =
      m_payloadWire ? encryptor.EncryptWireForm(*m_payloadWire, random) : encryptor.Encrypt(m_payload, random);
  if (!encrypted) {
    oxhelper::LogText(L"SecurePacket::Builder::Build: encryption of payload failed", 300);
    return std::nullopt;
  }
  oxhelper::BCommand packet(m_command);
  packet.AddParamByteArray(kPayload, *encrypted);
  return packet;
}

std::optional<SecurePacket> SecurePacket::FromBCommand(const oxhelper::BCommand& command) {
  if (!handshakewire::HasType(command, kCommandType)) return std::nullopt;
  return SecurePacket(command);
}

std::uint32_t SecurePacket::GetSenderID() const { return handshakewire::ReadUInt32(m_command, kSenderID); }
std::uint32_t SecurePacket::GetConnectionID() const { return handshakewire::ReadUInt32(m_command, kConnectionID); }
oxhelper::CByteArrayWrapper SecurePacket::GetPayload() const {
  return oxhelper::CByteArrayWrapper(m_command.GetParam(kPayload), 1);
}

std::optional<oxhelper::BCommand> SecurePacket::DecryptPayload(ICommandSymDecryptor& decryptor,
                                                               IRandomSource& random) const {
  return decryptor.Decrypt(m_command, kPayload, random);
}

std::string SecurePacket::ToString() const {
  std::ostringstream stream;
  stream << *this;
  return stream.str();
}

std::ostream& operator<<(std::ostream& stream, const SecurePacket& packet) {
  const oxhelper::BCommand& command = packet.GetCommand();
  recordtext::PrintUInt32Field(stream, command, SecurePacket::kSenderID, "SenderID");
  recordtext::PrintUInt32Field(stream, command, SecurePacket::kConnectionID, "ConnectionID");
  recordtext::PrintBytesField(stream, command, SecurePacket::kPayload, "Payload");
  return stream;
}

}  // namespace oxencrypt
