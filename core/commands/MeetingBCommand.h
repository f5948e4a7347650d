#pragma once
// Meeting commands (command class 6) and the command-level reader and writer
// of participant identifiers: an identifier travels as one 8-byte parameter
// (session number, then client number, each 32-bit little-endian).

#include "core/commands/BCommand.h"
#include "core/runtime/ParticipantIdentifier.h"

#include <cstdint>

namespace oxhelper {

inline constexpr std::uint8_t kMeetingCommandClass = 6;

// An empty command of class 6 with the given type.
BCommand CreateMeetingBCommand(std::uint8_t commandType);

// The identifier in the parameter; (0, 0) when it is missing or not 8 bytes long.
ParticipantIdentifier GetParamParticipantIdentifier(const BCommand& command, std::uint8_t id);
// Writes the identifier as an 8-byte parameter, replacing one of the same id.
void SetParamParticipantIdentifier(BCommand& command, std::uint8_t id, const ParticipantIdentifier& identifier);

}  // namespace oxhelper
