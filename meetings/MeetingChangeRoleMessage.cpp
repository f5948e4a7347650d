/*
 * Gives typed access to a role change: which participant it concerns and the new role flags. Both
 * values live in the underlying command and are read afresh on each call. They report absence
 * differently, the flags as an empty optional and the participant as the null identifier.
 */
#include "meetings/MeetingChangeRoleMessage.h"

#include "core/commands/MeetingBCommand.h"

namespace oxhelper {

namespace {

// The 2 has to agree with kFieldCount, the header fields plus 2, because FieldPrinters returns
// this array by reference.
constexpr auto kChangeRoleFields = MeetingMessage::WithHeader<2>({{
    {L"NewRoleValue", MeetingChangeRoleMessage::kParamNewRoleValue, MeetingMessage::FieldKind::Int32},
    {L"ParticipantToBeChanged", MeetingChangeRoleMessage::kParamParticipantToBeChanged,
     MeetingMessage::FieldKind::Identifier},
}});

}  // namespace

const std::array<MeetingMessage::FieldPrinter, MeetingChangeRoleMessage::kFieldCount>&
MeetingChangeRoleMessage::FieldPrinters() {
  return kChangeRoleFields;
}

MeetingChangeRoleMessage::MeetingChangeRoleMessage() : MeetingMessage(kCommandType, kChangeRoleFields) {}

MeetingChangeRoleMessage::MeetingChangeRoleMessage(const BCommand& command)
    : MeetingMessage(command, kChangeRoleFields) {}

std::optional<std::int32_t> MeetingChangeRoleMessage::GetNewRoleValue() const {
  const auto [found, value] = GetCommand().GetParamInt(kParamNewRoleValue);
  // Without this test a missing value could not be told from flags of 0, a message that takes
  // every role away.
  if (found == 0) return std::nullopt;
  return value;
}

void MeetingChangeRoleMessage::SetNewRoleValue(std::int32_t roles) {
  GetCommand().AddParamInt(kParamNewRoleValue, roles);
}

// There is no optional here, so callers must check for the null identifier before they look the
// participant up.
ParticipantIdentifier MeetingChangeRoleMessage::GetParticipantToBeChanged() const {
  return GetParamParticipantIdentifier(GetCommand(), kParamParticipantToBeChanged);
}

void MeetingChangeRoleMessage::SetParticipantToBeChanged(const ParticipantIdentifier& participant) {
  SetParamParticipantIdentifier(GetCommand(), kParamParticipantToBeChanged, participant);
}

}  // namespace oxhelper
