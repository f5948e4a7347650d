/*
 * Builds and reads the plaintext command that travels encrypted inside a secure packet. The
 * Builder collects the values as parameters of a command, while the two WireForm overloads produce
 * the same bytes directly through one shared writer and differ only in how the payload bytes get
 * into the buffer. For reading, FromBCommand wraps a command of the right kind, and each getter
 * looks its parameter up in that command when called.
 */
#include "encryption/securenetwork/SecurePacketPayload.h"

#include "encryption/handshake/HandshakeMessage.h"
#include "encryption/securenetwork/SecureChannelRecordText.h"

#include "core/runtime/CException.h"
#include "platform/LittleEndian.h"

#include <cstring>
#include <limits>
#include <sstream>
#include <utility>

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

namespace {

// Type, parameter count, then the parameters by rising id: four numbers, the
// payload (`payloadLength` bytes that `writePayload` fills), and last the
// command class (one byte, id 254).
template <class WritePayload>
oxhelper::ByteArrayTuple WritePayloadWireForm(std::uint8_t commandType, const std::uint32_t (&numbers)[4],
                                              std::uint64_t payloadLength, WritePayload&& writePayload) {
  constexpr std::size_t kParamHead = 5;
  constexpr std::size_t kNumberParam = kParamHead + 4;
  // Tested before the size is computed, so an oversized payload is refused without allocating
  // anything.
  if (payloadLength > oxhelper::BCommand::kMaxParamLength) throw oxhelper::CException("parameter too long");
  // The fixed part is 2 + 36 + 5 + 5 + 1 = 49 bytes, so a two-byte payload gives 51. The sum is
  // kept in 64 bits so that it cannot wrap before the next check.
  const std::uint64_t size = 2 + 4 * kNumberParam + kParamHead + payloadLength + kParamHead + 1;
  // The total needs its own test because the 49 bytes of framing come on top of the payload, and
  // the returned tuple carries its size in 32 bits.
  if (size > std::numeric_limits<std::uint32_t>::max()) throw oxhelper::CException("BCommand::Serialize: command too long");
  oxhelper::ByteBuffer buffer = oxhelper::AllocateByteBuffer(static_cast<std::size_t>(size));
  std::uint8_t* out = buffer.get();
  *out++ = commandType;
  *out++ = 6;
  // Writes one parameter's id and little-endian length, then leaves `out` at the place for its
  // value. With id 3 and length 4 the bytes are 03 04 00 00 00.
  const auto head = [&out](std::uint8_t id, std::uint64_t length) {
    *out++ = id;
    oxplatform::PutUInt32LE(out, static_cast<std::uint32_t>(length));
    out += 4;
  };
  // The ids 1 to 4 double as positions in `numbers`: id 3, the packet ID, takes numbers[2].
  // Changing the id constants or the order in which WireForm lists the values would put numbers
  // under the wrong ids.
  for (std::uint8_t id = 1; id <= 4; ++id) {  // sender, target, packet, payload type
    head(id, 4);
    oxplatform::PutUInt32LE(out, numbers[id - 1]);
    out += 4;
  }
  head(SecurePacketPayload::kPayload, payloadLength);
  // The writer is not called for an empty payload, so it need not cope with a null source.
  // Otherwise it must fill exactly `payloadLength` bytes, because `out` advances by that amount
  // whatever was written.
  if (payloadLength != 0) writePayload(out);
  out += payloadLength;
  head(oxhelper::BCommandParam::CommandClass, 1);
  *out = kHandshakeCommandClass;
  return {static_cast<std::uint32_t>(size), std::move(buffer)};
}

}  // namespace

oxhelper::ByteArrayTuple SecurePacketPayload::WireForm(std::uint32_t senderID, std::uint32_t targetID,
                                                       std::uint32_t packetID, std::uint32_t payloadType,
                                                       const oxhelper::ByteArrayTuple& payload) {
  // A length without bytes is an empty payload, as CByteArrayWrapper has it.
  const std::size_t length = payload.second ? payload.first : 0;
  // The lambda holds `payload` by reference, which is sound because the writer runs it before
  // returning and does not keep it.
  return WritePayloadWireForm(kCommandType, {senderID, targetID, packetID, payloadType}, length,
                              [&payload, length](std::uint8_t* out) { std::memcpy(out, payload.second.get(), length); });
}

oxhelper::ByteArrayTuple SecurePacketPayload::WireForm(std::uint32_t senderID, std::uint32_t targetID,
                                                       std::uint32_t packetID, std::uint32_t payloadType,
                                                       const oxhelper::BCommand& payload) {
  // This one length sizes the buffer, goes into the parameter head and bounds the range
  // serialised, so the command must not change until the call returns.
  const std::uint64_t length = payload.GetSerializedSize();
  return WritePayloadWireForm(kCommandType, {senderID, targetID, packetID, payloadType}, length,
                              [&payload, length](std::uint8_t* out) { payload.SerializeRange(out, 0, length); });
}

std::optional<SecurePacketPayload> SecurePacketPayload::FromBCommand(const oxhelper::BCommand& command) {
  if (!handshakewire::HasType(command, kCommandType)) return std::nullopt;
  return SecurePacketPayload(command);
}

std::optional<SecurePacketPayload> SecurePacketPayload::FromBCommand(oxhelper::BCommand&& command) {
  // The test comes before the move, so a command of another kind is left intact for the caller to
  // use.
  if (!handshakewire::HasType(command, kCommandType)) return std::nullopt;
  return SecurePacketPayload(std::move(command));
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
  // The type is printed as its bare number, and a value outside the known types is printed just
  // the same.
  recordtext::PrintUInt32Field(stream, command, SecurePacketPayload::kPayloadType, "PayloadType");
  recordtext::PrintBytesField(stream, command, SecurePacketPayload::kPayload, "Payload");
  return stream;
}

}  // namespace oxencrypt
