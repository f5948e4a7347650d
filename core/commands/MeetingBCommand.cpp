/*
 * Builds meeting commands and moves participant identifiers in and out of command parameters,
 * leaving the byte format to ParticipantIdentifier.
 */
#include "core/commands/MeetingBCommand.h"

namespace oxhelper {

BCommand CreateMeetingBCommand(std::uint8_t commandType) {
  BCommand command(commandType);
  command.SetCommandClass(kMeetingCommandClass);
  return command;
}

ParticipantIdentifier GetParamParticipantIdentifier(const BCommand& command, std::uint8_t id) {
  // The local tuple owns the bytes, so the raw pointer passed below stays valid during the
  // conversion.
  const ByteArrayTuple value = command.GetParam(id);
  return ParticipantIdentifier::FromParamValue(value.first, value.second.get());
}

void SetParamParticipantIdentifier(BCommand& command, std::uint8_t id, const ParticipantIdentifier& identifier) {
  identifier.WriteParam(command, id);
}

}  // namespace oxhelper
