#pragma once
// Reading a command's wire form without copying its parameters.

#include "core/commands/BCommand.h"
#include "core/runtime/ByteArrayTuple.h"

namespace oxhelper {

// Reads `bytes` as BCommand::DeserializeComplete does (true only when exactly
// all of them are one wire form), but the parameters point into `bytes`'
// buffer, which they keep alive, instead of each copying its part. Only for a
// buffer nobody writes to afterwards, such as a freshly decrypted plaintext.
// On false the command is left empty.
bool DeserializeCompleteSharing(BCommand& command, const ByteArrayTuple& bytes);

}  // namespace oxhelper
