/*
 * Builds command payloads from raw bytes and implements two visitors over the payload kinds. One
 * turns a payload into bytes with a type code, the other into log text. Accept picks the Visit
 * overload and the visitor keeps the result for its getters; the byte visitor overwrites its
 * result on a further visit, while the log visitor appends to its stream.
 */
#include "encryption/payload/IPayload.h"

#include "core/commands/CommandNames.h"
#include "core/runtime/Base64.h"

#include <algorithm>
#include <cstdint>

namespace oxencrypt {

BCommandPayload::BCommandPayload(const oxhelper::CByteArrayWrapper& bytes)
    : m_command(oxhelper::BCommand::FromByteArray(bytes)) {}

// Empty bytes become a null pointer with length 0, so the buffer of an empty array is not touched.
CCommandPayload::CCommandPayload(std::uint16_t type, const oxhelper::CByteArrayWrapper& bytes)
    : m_command(type, bytes.IsEmpty() ? nullptr : bytes.GetBuffer().get(), static_cast<std::uint32_t>(bytes.GetSize())) {}

void PayloadToByteArrayVisitor::Visit(const oxhelper::CByteArrayWrapper& bytes) {
  m_type = PayloadType::ByteArray;
  m_bytes = bytes;
}

void PayloadToByteArrayVisitor::Visit(const oxhelper::BCommand& command) {
  m_type = PayloadType::BCommand;
  m_bytes = oxhelper::CByteArrayWrapper(command.Serialize(), 1);
}

void PayloadToByteArrayVisitor::Visit(const oxhelper::CCommand& command) {
  m_type = PayloadType::CCommandData;
  // The length counts only when there is a data pointer; a command with a length but no buffer
  // gives empty bytes.
  m_bytes = oxhelper::CByteArrayWrapper(command.GetData(), command.GetData() ? command.GetLength() : 0);
}

void LogPayloadVisitor::Visit(const oxhelper::CByteArrayWrapper& bytes) {
  m_stream << L"Size=" << bytes.GetSize();
  if (bytes.IsEmpty()) return;
  // With 100 bytes, 32 are shown and the text ends in "... (68 more bytes)".
  const std::int32_t shown = std::min<std::int32_t>(bytes.GetSize(), kMaxLoggedBytes);
  m_stream << L" Base64 data: " << oxhelper::CByteArrayWrapper(bytes.GetBuffer().get(), shown).ToBase64W();
  if (shown < bytes.GetSize()) m_stream << L" ... (" << bytes.GetSize() - shown << L" more bytes)";
}

void LogPayloadVisitor::Visit(const oxhelper::BCommand& command) { m_stream << command.ToString(); }

void LogPayloadVisitor::Visit(const oxhelper::CCommand& command) {
  m_stream << L"CCMD: " << command.GetCommandType() << L" (" << oxhelper::CommandTypeToString(command.GetCommandType())
           << L"), size = " << command.GetLength() << L" prio = "
           << oxhelper::GWPToString(command.GetPriorityClass());
}

}  // namespace oxencrypt
