/*
 * Reads, writes and prints the settings held as parameters of one command, which is the only state
 * a record has. Getters look the parameter up on each call and setters write straight into the
 * command, so a change made through GetCommand() shows at once in the getters and in ToString.
 */
#include "meetings/CMeetingSettings.h"

#include "core/commands/MeetingBCommand.h"

namespace oxhelper {

namespace {

using SettingsFieldKind = MeetingMessage::FieldKind;

// The order here is the print order, which is why Source comes last although its parameter number,
// 1, is the lowest.
constexpr std::array<MeetingMessage::FieldPrinter, CMeetingSettings::kFieldCount> kSettingsFields{{
    {L"SeeAll", CMeetingSettings::kParamSeeAll, SettingsFieldKind::Bool},
    {L"Locked", CMeetingSettings::kParamLocked, SettingsFieldKind::Bool},
    {L"MultiChatAllowed", CMeetingSettings::kParamMultiChatAllowed, SettingsFieldKind::Bool},
    {L"WhiteBoardActivation", CMeetingSettings::kParamWhiteBoardActivation, SettingsFieldKind::Bool},
    {L"MultiShareAllowed", CMeetingSettings::kParamMultiShareAllowed, SettingsFieldKind::Bool},
    {L"Source", CMeetingSettings::kParamSource, SettingsFieldKind::Identifier},
}};

}  // namespace

const std::array<MeetingMessage::FieldPrinter, CMeetingSettings::kFieldCount>& CMeetingSettings::FieldPrinters() {
  return kSettingsFields;
}

CMeetingSettings::CMeetingSettings() : m_command(kCommandType) {}

CMeetingSettings::CMeetingSettings(const BCommand& command) : m_command(command) {}

// A setting that is present and false comes back as an optional holding false, so callers must
// test for presence before they use the value.
std::optional<bool> CMeetingSettings::GetValue(std::uint8_t param) const {
  const auto [found, value] = m_command.GetParamBool(param);
  if (found == 0) return std::nullopt;
  return value;
}

void CMeetingSettings::SetValue(std::uint8_t param, bool value) { m_command.AddParamBool(param, value); }

ParticipantIdentifier CMeetingSettings::GetSource() const {
  return GetParamParticipantIdentifier(m_command, kParamSource);
}

void CMeetingSettings::SetSource(const ParticipantIdentifier& source) {
  SetParamParticipantIdentifier(m_command, kParamSource, source);
}

std::wstring CMeetingSettings::ToString() const {
  std::wstring fields;
  for (const MeetingMessage::FieldPrinter& field : kSettingsFields) fields += MeetingMessage::FieldText(m_command, field);
  // Cuts the separator after the last field. The size test comes first because the subtraction is
  // unsigned: with an empty text, 0 - 2 would wrap to a huge length and resize would throw.
  if (fields.size() > 2) fields.resize(fields.size() - 2);
  return L"CMeetingSettings [" + fields + L"]";
}

}  // namespace oxhelper
