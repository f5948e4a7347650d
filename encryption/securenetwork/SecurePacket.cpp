/*
 * Frames an encrypted payload with a clear sender ID and connection ID, and takes such a packet
 * apart again. A sender either lets the Builder gather the parts and encrypt in Build, or calls
 * EncryptPayloadWireForm first and passes the result to Make or WireForm, which only do the
 * framing. On the receiving side FromBCommand checks the kind of command, the getters read the
 * clear fields, and DecryptPayload recovers the inner command.
 */
#include "encryption/securenetwork/SecurePacket.h"

#include "core/runtime/Logging.h"
#include "encryption/handshake/HandshakeMessage.h"
#include "encryption/commands/ICommandSymDecryptor.h"
#include "encryption/commands/ICommandSymEncryptor.h"
#include "encryption/securenetwork/SecureChannelRecordText.h"

#include "core/runtime/CException.h"
#include "platform/LittleEndian.h"

#include <cstring>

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
  // Build prefers a wire form whenever one is set, so an earlier one has to be dropped here or it
  // would be encrypted instead of this payload.
  m_payloadWire.reset();
  return *this;
}

SecurePacket::Builder& SecurePacket::Builder::SetPayloadWireForm(const oxhelper::ByteArrayTuple& wire) {
  m_payloadWire = wire;
  return *this;
}

namespace {

void LogPacketEncryptionFailure() {
  oxhelper::LogText(L"SecurePacket::Builder::Build: encryption of payload failed", 300);
}

}  // namespace

std::optional<oxhelper::BCommand> SecurePacket::Builder::Build(ICommandSymEncryptor& encryptor,
                                                               IRandomSource& random) const {
  // Whichever setter ran last decides: a stored wire form goes straight to the encryptor,
  // otherwise the payload command does.
  const auto encrypted =
      m_payloadWire ? encryptor.EncryptWireForm(*m_payloadWire, random) : encryptor.Encrypt(m_payload, random);
  if (!encrypted) {
    LogPacketEncryptionFailure();
    return std::nullopt;
  }
  // The encrypted payload is added to a copy, so the builder keeps only the clear fields and can
  // build again.
  oxhelper::BCommand packet(m_command);
  packet.AddParamByteArray(kPayload, *encrypted);
  return packet;
}

std::optional<oxhelper::CByteArrayWrapper> SecurePacket::EncryptPayloadWireForm(ICommandSymEncryptor& encryptor,
                                                                                IRandomSource& random,
                                                                                const oxhelper::ByteArrayTuple& wire) {
  auto encrypted = encryptor.EncryptWireForm(wire, random);
  if (!encrypted) LogPacketEncryptionFailure();
  return encrypted;
}

oxhelper::BCommand SecurePacket::Make(std::uint32_t senderID, std::uint32_t connectionID,
                                      const oxhelper::ByteArrayTuple& encryptedPayload) {
  // Sender, connection and the class byte in one buffer; each parameter points into it.
  oxhelper::ByteBuffer numbers = oxhelper::AllocateByteBuffer(9);
  // Layout of the nine bytes: 0 to 3 sender, 4 to 7 connection, 8 command class. Sender 5 is
  // stored as 05 00 00 00.
  oxplatform::PutUInt32LE(numbers.get(), senderID);
  oxplatform::PutUInt32LE(numbers.get() + 4, connectionID);
  numbers[8] = kHandshakeCommandClass;
  oxhelper::BCommand packet(kCommandType);
  packet.AddParamByteArray(kSenderID, {4, numbers});
  // This form shares ownership of the whole block while pointing four bytes into it, so the block
  // stays alive as long as any parameter still refers to it.
  packet.AddParamByteArray(kConnectionID, {4, oxhelper::ByteBuffer(numbers, numbers.get() + 4)});
  packet.AddParamByteArray(kPayload, encryptedPayload);
  packet.AddParamByteArray(oxhelper::BCommandParam::CommandClass, {1, oxhelper::ByteBuffer(numbers, numbers.get() + 8)});
  return packet;
}

oxhelper::ByteArrayTuple SecurePacket::WireForm(std::uint32_t senderID, std::uint32_t connectionID,
                                                const oxhelper::ByteArrayTuple& encryptedPayload) {
  // Type, parameter count, then by rising id: the two numbers, the payload
  // and the command class (one byte, id 254). A length without bytes is an
  // empty payload, as the command has it.
  constexpr std::size_t kParamHead = 5;
  const std::size_t length = encryptedPayload.second ? encryptedPayload.first : 0;
  if (length > oxhelper::BCommand::kMaxParamLength) throw oxhelper::CException("parameter too long");
  // The fixed part is 2 + 18 + 5 + 5 + 1 = 31 bytes, so a 16-byte encrypted payload gives 47. The
  // sum must match the writes below exactly, as none of them checks for the end of the buffer.
  const std::size_t size = 2 + 2 * (kParamHead + 4) + kParamHead + length + kParamHead + 1;
  oxhelper::ByteBuffer buffer = oxhelper::AllocateByteBuffer(size);
  std::uint8_t* out = buffer.get();
  *out++ = kCommandType;
  *out++ = 4;
  // Writes a parameter's id and its little-endian 32-bit length, and leaves `out` where the value
  // begins. The caller writes the value and advances past it.
  const auto head = [&out](std::uint8_t id, std::size_t bytes) {
    *out++ = id;
    oxplatform::PutUInt32LE(out, static_cast<std::uint32_t>(bytes));
    out += 4;
  };
  head(kSenderID, 4);
  oxplatform::PutUInt32LE(out, senderID);
  out += 4;
  head(kConnectionID, 4);
  oxplatform::PutUInt32LE(out, connectionID);
  out += 4;
  head(kPayload, length);
  // An empty payload may come with a null buffer, which memcpy must not be given even for zero
  // bytes.
  if (length != 0) std::memcpy(out, encryptedPayload.second.get(), length);
  out += length;
  head(oxhelper::BCommandParam::CommandClass, 1);
  *out = kHandshakeCommandClass;
  return {static_cast<std::uint32_t>(size), std::move(buffer)};
}

std::optional<SecurePacket> SecurePacket::FromBCommand(const oxhelper::BCommand& command) {
  // Only the kind of command is tested. A packet that lacks parameters still passes, and its
  // missing numbers then read as 0.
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
  // Prints the payload as the packet carries it, still encrypted.
  recordtext::PrintBytesField(stream, command, SecurePacket::kPayload, "Payload");
  return stream;
}

}  // namespace oxencrypt
