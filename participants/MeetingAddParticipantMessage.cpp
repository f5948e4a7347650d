#include "participants/MeetingAddParticipantMessage.h"

#include "core/commands/MeetingBCommand.h"
#include "core/runtime/StringConversion.h"
#include "platform/LittleEndian.h"

#include <sstream>

namespace oxhelper {

using AddMessageFieldKind = MeetingAddParticipantMessage::FieldKind;

const std::array<MeetingAddParticipantMessage::FieldPrinter, MeetingAddParticipantMessage::kFieldCount>&
MeetingAddParticipantMessage::FieldPrinters() {
  static const std::array<FieldPrinter, kFieldCount> printers{{
      {L"Source", kParamSource, AddMessageFieldKind::Identifier},
      {L"Destination", kParamDestination, AddMessageFieldKind::Identifier},
      {L"StreamID", kParamStreamID, AddMessageFieldKind::UInt32},
      {L"Error", kParamError, AddMessageFieldKind::Int32},
      {L"Synchronisation", kParamSynchronisation, AddMessageFieldKind::Bool},
      {L"FromMeetingControl", kParamFromMeetingControl, AddMessageFieldKind::Bool},
      {L"CommandNumber", kParamCommandNumber, AddMessageFieldKind::Int32},
      {L"Type", kParamType, AddMessageFieldKind::Int32},
      {L"Name", kParamName, AddMessageFieldKind::WideText},
      {L"Visible", kParamVisible, AddMessageFieldKind::Bool},
      {L"ShowMyDesktopStatus", kParamShowMyDesktopStatus, AddMessageFieldKind::Int32},
      {L"KnownStreamFeatures", kParamKnownStreamFeatures, AddMessageFieldKind::UInt64List},
      {L"CompatibilityFlags", kParamCompatibilityFlags, AddMessageFieldKind::Int32},
      {L"AccountID", kParamAccountID, AddMessageFieldKind::Int32},
      {L"AccountPictureURL", kParamAccountPictureURL, AddMessageFieldKind::Utf8Text},
      {L"Capabilities", kParamCapabilities, AddMessageFieldKind::UInt64},
      {L"SupportedStreamCompression", kParamSupportedStreamCompression, AddMessageFieldKind::UInt64},
  }};
  return printers;
}

MeetingAddParticipantMessage::MeetingAddParticipantMessage() : m_command(CreateMeetingBCommand(kCommandType)) {}

MeetingAddParticipantMessage::MeetingAddParticipantMessage(const BCommand& command) : m_command(command) {}

std::wstring MeetingAddParticipantMessage::FieldToString(const FieldPrinter& field) const {
  std::wostringstream out;
  out << field.name << L'=';
  if (!m_command.HasParam(field.id)) {
    out << L"null; ";
    return out.str();
  }
  switch (field.kind) {
    case AddMessageFieldKind::Identifier:
      out << static_cast<std::int64_t>(GetParamParticipantIdentifier(m_command, field.id).ToUInt64());
      break;
    case AddMessageFieldKind::UInt32:
      out << m_command.GetParamUInt(field.id).second;
      break;
    case AddMessageFieldKind::Int32:
      out << m_command.GetParamInt(field.id).second;
      break;
    case AddMessageFieldKind::Bool:
      out << (m_command.GetParamBool(field.id).second ? 1 : 0);
      break;
    case AddMessageFieldKind::WideText:
      out << m_command.GetParamString(field.id).second;
      break;
    case AddMessageFieldKind::Utf8Text:
      out << Utf82WString(m_command.GetParamStringA(field.id).second, true);
      break;
    case AddMessageFieldKind::UInt64:
      out << m_command.GetParamUInt64(field.id).second;
      break;
    case AddMessageFieldKind::UInt64List: {
      out << L'{';
      const std::vector<std::uint64_t> values = GetParamUInt64List(m_command, field.id);
      for (std::size_t i = 0; i < values.size(); ++i) out << (i == 0 ? L"" : L", ") << values[i];
      out << L'}';
      break;
    }
  }
  out << L"; ";
  return out.str();
}

std::wstring MeetingAddParticipantMessage::ToString() const {
  std::wstring text;
  for (const FieldPrinter& field : FieldPrinters()) text += FieldToString(field);
  return text;
}

std::vector<std::uint64_t> GetParamUInt64List(const BCommand& command, std::uint8_t id) {
  const ByteArrayTuple value = command.GetParam(id);
  std::vector<std::uint64_t> values;
  if (!value.second) return values;
  values.reserve(value.first / 8);
  for (std::uint32_t offset = 0; value.first - offset >= 8; offset += 8) {
    values.push_back(oxplatform::LoadLE<std::uint64_t>(value.second.get() + offset));
  }
  return values;
}

void SetParamUInt64List(BCommand& command, std::uint8_t id, const std::vector<std::uint64_t>& values) {
  if (values.empty()) {
    command.AddEmptyParam(id);
    return;
  }
  std::vector<std::uint8_t> bytes(values.size() * 8);
  for (std::size_t i = 0; i < values.size(); ++i) oxplatform::StoreLE(bytes.data() + 8 * i, values[i]);
  command.AddParam(id, bytes.data(), bytes.size());
}

}  // namespace oxhelper
