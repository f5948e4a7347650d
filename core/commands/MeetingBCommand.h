#pragma once
// Meeting commands (command class 6) and the command-level reader and writer
// of participant identifiers: an identifier travels as one 8-byte parameter
// (session number, then client number, each 32-bit little-endian).

#include "core/commands/BCommand.h"
#include "core/runtime/ParticipantIdentifier.h"

#include <cstdint>

namespace oxhelper {

inline constexpr std::uint8_t kMeetingCommandClass = 6;

// Parameters every meeting command may carry.
namespace MeetingParam {
constexpr std::uint8_t Source = 1;              // 8-byte participant identifier
constexpr std::uint8_t Destination = 2;         // 8-byte participant identifier
constexpr std::uint8_t StreamID = 3;            // 32-bit
constexpr std::uint8_t Error = 4;               // int32, an oxhelper::MeetingError
constexpr std::uint8_t Synchronisation = 5;     // bool: the command replays existing state
constexpr std::uint8_t FromMeetingControl = 6;  // bool: set when a meeting control sends it
}  // namespace MeetingParam

// An empty command of class 6 with the given type.
BCommand CreateMeetingBCommand(std::uint8_t commandType);

// The identifier in the parameter; (0, 0) when it is missing or not 8 bytes long.
ParticipantIdentifier GetParamParticipantIdentifier(const BCommand& command, std::uint8_t id);
// Writes the identifier as an 8-byte parameter, replacing one of the same id.
void SetParamParticipantIdentifier(BCommand& command, std::uint8_t id, const ParticipantIdentifier& identifier);

}  // namespace oxhelper
