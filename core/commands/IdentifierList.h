#pragma once
// A list of participant identifiers in one command parameter: the 8-byte
// forms back to back (session number, then client number, each 32-bit
// little-endian), no count; an empty list is an empty parameter.

#include <cstdint>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/ParticipantIdentifier.h"

namespace oxhelper {

void AddParamIdentifierList(BCommand& command, std::uint8_t id, const std::vector<ParticipantIdentifier>& list);

}  // namespace oxhelper
