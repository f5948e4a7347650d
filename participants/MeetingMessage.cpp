/*
 * Turns a meeting command into text by walking a table of field printers, and gives typed access
 * to its header parameters. ToString passes each printer of the kind to FieldText, which picks the
 * getter by the field's kind and formats what it returns. The list functions at the end pack
 * 64-bit values into one parameter and unpack them again; FieldText uses the reading one for list
 * fields.
 */
#include "participants/MeetingMessage.h"

#include "core/commands/MeetingBCommand.h"
#include "core/runtime/StringConversion.h"
#include "platform/LittleEndian.h"

#include <sstream>
#include <vector>

namespace oxhelper {

std::wstring MeetingMessage::FieldText(const BCommand& command, const FieldPrinter& field) {
  std::wostringstream out;
  out << field.name << L'=';
  // Presence is tested before any getter runs, because the getters give a default for an absent
  // parameter, and a missing number would then look like a real 0.
  if (!command.HasParam(field.id)) {
    out << L"null; ";
    return out.str();
  }
  switch (field.kind) {
    case FieldKind::Identifier:
      // The cast makes an identifier with its top bit set print as negative: 0xFFFFFFFF00000001
      // comes out as -4294967295.
      out << static_cast<std::int64_t>(GetParamParticipantIdentifier(command, field.id).ToUInt64());
      break;
    case FieldKind::UInt32:
      out << command.GetParamUInt(field.id).second;
      break;
    case FieldKind::Int32:
      out << command.GetParamInt(field.id).second;
      break;
    case FieldKind::Bool:
      out << (command.GetParamBool(field.id).second ? 1 : 0);
      break;
    case FieldKind::TriState:
      // Any other value, such as 2, prints as 0, so the text alone cannot tell 0 from 2.
      out << (command.GetParamInt(field.id).second == 1 ? 1 : 0);
      break;
    case FieldKind::WideText:
      // Through UTF-8 and back: a text without a UTF-8 form prints as nothing.
      out << StringToWString(WString2Utf8(command.GetParamString(field.id).second, false));
      break;
    case FieldKind::Utf8Text:
      out << Utf82WString(command.GetParamStringA(field.id).second, true);
      break;
    case FieldKind::UInt64:
      out << command.GetParamUInt64(field.id).second;
      break;
    case FieldKind::UInt64List: {
      out << L'{';
      const std::vector<std::uint64_t> values = GetParamUInt64List(command, field.id);
      for (std::size_t i = 0; i < values.size(); ++i) out << (i == 0 ? L"" : L", ") << values[i];
      out << L'}';
      break;
    }
    case FieldKind::Composite:
      // A composite field without a printer function still prints its name and the separator, with
      // nothing between.
      if (field.composite != nullptr) out << field.composite(command, field.id);
      break;
  }
  out << L"; ";
  return out.str();
}

std::wstring MeetingMessage::ToString() const {
  std::wstring text;
  // Goes by the table, not by the command: a parameter that has no printer does not show up in the
  // text.
  for (const FieldPrinter& field : m_printers) text += FieldText(m_command, field);
  return text;
}

ParticipantIdentifier MeetingMessage::GetSource() const {
  return GetParamParticipantIdentifier(m_command, kParamSource);
}

void MeetingMessage::SetSource(const ParticipantIdentifier& source) {
  SetParamParticipantIdentifier(m_command, kParamSource, source);
}

ParticipantIdentifier MeetingMessage::GetDestination() const {
  return GetParamParticipantIdentifier(m_command, kParamDestination);
}

void MeetingMessage::SetDestination(const ParticipantIdentifier& destination) {
  SetParamParticipantIdentifier(m_command, kParamDestination, destination);
}

bool MeetingMessage::IsSynchronisation() const { return m_command.GetParamBool(kParamSynchronisation).second; }

// The message keeps only a span of the printers, so the table has to outlive the message and its
// copies; a constexpr table at namespace scope does.
MeetingMessage::MeetingMessage(std::uint8_t commandType, std::span<const FieldPrinter> printers)
    : m_command(CreateMeetingBCommand(commandType)), m_printers(printers) {}

MeetingMessage::MeetingMessage(const BCommand& command, std::span<const FieldPrinter> printers)
    : m_command(command), m_printers(printers) {}

std::vector<std::uint64_t> GetParamUInt64List(const BCommand& command, std::uint8_t id) {
  const ByteArrayTuple value = command.GetParam(id);
  std::vector<std::uint64_t> values;
  // Absent and empty parameters both end as an empty list; a caller that must tell them apart has
  // to ask HasParam first, as FieldText does.
  if (!value.second) return values;
  values.reserve(value.first / 8);
  // The offset moves on only while at least 8 bytes remain, so the subtraction cannot go below
  // zero. A value of 20 bytes gives two entries, at offsets 0 and 8, and stops with 4 bytes left.
  for (std::uint32_t offset = 0; value.first - offset >= 8; offset += 8) {
    values.push_back(oxplatform::LoadLE<std::uint64_t>(value.second.get() + offset));
  }
  return values;
}

void SetParamUInt64List(BCommand& command, std::uint8_t id, const std::vector<std::uint64_t>& values) {
  // Keeps the parameter present, so that FieldText prints "{}" for it and not "null".
  if (values.empty()) {
    command.AddEmptyParam(id);
    return;
  }
  std::vector<std::uint8_t> bytes(values.size() * 8);
  // Entry i starts at byte 8 * i: the list 1, 2 makes 16 bytes, with 01 at offset 0, 02 at offset
  // 8 and zeros elsewhere, which is the layout GetParamUInt64List reads.
  for (std::size_t i = 0; i < values.size(); ++i) oxplatform::StoreLE(bytes.data() + 8 * i, values[i]);
  command.AddParam(id, bytes.data(), bytes.size());
}

}  // namespace oxhelper
