#pragma once
// Adapter between the acknowledgement table and a sender's handler: turns the
// acknowledgement's result into an "RCommand" error code and its payload back
// into the reply command.

#include "core/commands/BCommand.h"
#include "core/runtime/ByteArrayTuple.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>

namespace oxrcmd {

// What a sender of an acknowledged command is told: the outcome and the reply.
using ReplyHandler = std::function<void(const boost::system::error_code&, const oxhelper::BCommand&)>;

// Nothing when the handler is empty. Otherwise the handler gets
// AckResultToErrorCode(ackResult) and, on success with a payload, the payload
// parsed as a command. A payload that does not parse is logged at level 200
// and reported as "RCommand" 5 with an empty command, never as a success with
// a half-read reply.
void AckWrapper(const ReplyHandler& handler, std::int32_t ackResult, std::uint32_t senderId,
                const oxhelper::ByteArrayTuple& payload);

}  // namespace oxrcmd
