/*
 * Carries one CMeetingSettings record as a nested command inside a single parameter of a meeting
 * message. GetNewSettings and the field printer read it through the same helper, so a printed
 * message shows the record a reader would get, and SetNewSettings writes the form that helper
 * takes apart.
 */
#include "meetings/MeetingSetSettingsMessage.h"

#include <string>

namespace oxhelper {

namespace {

CMeetingSettings ReadSettingsRecord(const BCommand& command, std::uint8_t id) {
  const ByteArrayTuple value = command.GetParam(id);
  BCommand record;
  // The null pointer of a missing parameter is tested first, so nothing absent is parsed; a value
  // that does not deserialize completely also ends as the empty record, not as an error.
  if (!value.second || !record.DeserializeComplete(value)) return CMeetingSettings();
  return CMeetingSettings(record);
}

std::wstring SettingsRecordToString(const BCommand& command, std::uint8_t id) {
  return ReadSettingsRecord(command, id).ToString();
}

constexpr auto kSetSettingsFields = MeetingMessage::WithHeader<1>({{
    {L"NewSettings", MeetingSetSettingsMessage::kParamNewSettings, MeetingMessage::FieldKind::Composite,
     &SettingsRecordToString},
}});

}  // namespace

const std::array<MeetingMessage::FieldPrinter, MeetingSetSettingsMessage::kFieldCount>&
MeetingSetSettingsMessage::FieldPrinters() {
  return kSetSettingsFields;
}

MeetingSetSettingsMessage::MeetingSetSettingsMessage() : MeetingMessage(kCommandType, kSetSettingsFields) {}

MeetingSetSettingsMessage::MeetingSetSettingsMessage(const BCommand& command)
    : MeetingMessage(command, kSetSettingsFields) {}

CMeetingSettings MeetingSetSettingsMessage::GetNewSettings() const {
  return ReadSettingsRecord(GetCommand(), kParamNewSettings);
}

void MeetingSetSettingsMessage::SetNewSettings(const CMeetingSettings& settings) {
  GetCommand().AddParamByteArray(kParamNewSettings, settings.GetCommand().Serialize());
}

}  // namespace oxhelper
