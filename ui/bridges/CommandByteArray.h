#pragma once
// A command as bytes and back, for the core's places that take these
// conversions as function objects. Both take and give values.
#include "core/commands/BCommand.h"
#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/CByteArrayWrapper.h"

#include <optional>

namespace oxgui {

// The command's wire form.
oxhelper::CByteArrayWrapper CommandToByteArray(const oxhelper::BCommand& command);
// The command the bytes hold; none when they are not exactly one wire form
// (too short, a negative length, or bytes left over), never a half-read
// command.
std::optional<oxhelper::BCommand> CommandFromByteArray(const oxhelper::ByteArrayTuple& bytes);

}  // namespace oxgui
