/*
 * Builds and reads the reset command. The builder fills a command field by field and Build hands
 * out a copy; FromBCommand wraps a received command after checking only its kind, so each getter
 * checks its own field when it is read.
 */
#include "encryption/securenetwork/ConnectionReset.h"

#include "encryption/handshake/HandshakeMessage.h"
#include "encryption/securenetwork/SecureChannelRecordText.h"

#include <sstream>

namespace oxencrypt {

// Neither setter is enforced: a field left out reads back as nothing.
ConnectionReset::Builder::Builder() : m_command(handshakewire::NewMessage(kCommandType)) {}

ConnectionReset::Builder& ConnectionReset::Builder::SetIsCritical(bool critical) {
  m_command.AddParamBool(kIsCritical, critical);
  return *this;
}

ConnectionReset::Builder& ConnectionReset::Builder::SetErrorCode(std::int32_t code) {
  m_command.AddParamInt(kErrorCode, code);
  return *this;
}

std::optional<ConnectionReset> ConnectionReset::FromBCommand(const oxhelper::BCommand& command) {
  if (!handshakewire::HasType(command, kCommandType)) return std::nullopt;
  return ConnectionReset(command);
}

std::optional<bool> ConnectionReset::GetIsCritical() const {
  const auto [width, value] = m_command.GetParamBool(kIsCritical);
  // The width tells a stored false from a missing field, which the value alone could not.
  if (width != 1) return std::nullopt;
  return value;
}

std::optional<std::int32_t> ConnectionReset::GetErrorCode() const {
  const auto [width, value] = m_command.GetParamInt(kErrorCode);
  // Likewise, a code of 0 that was really sent stays distinct from no code.
  if (width != 4) return std::nullopt;
  return value;
}

std::string ConnectionReset::ToString() const {
  std::ostringstream stream;
  stream << *this;
  return stream.str();
}

std::ostream& operator<<(std::ostream& stream, const ConnectionReset& reset) {
  recordtext::PrintBoolField(stream, reset.GetCommand(), ConnectionReset::kIsCritical, "IsCritical");
  recordtext::PrintInt32Field(stream, reset.GetCommand(), ConnectionReset::kErrorCode, "ErrorCode");
  return stream;
}

}  // namespace oxencrypt
