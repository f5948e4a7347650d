#pragma once
// One data command of a stream on its way to the receivers: the carrier
// command with the stream's priority and prioritized-command attribute, the
// stream id, a sequence number that records the order of creation, and the
// send and acknowledgement handlers of the participant that sent the data.
// One record is shared by every receiver it goes to; each receiver's sender
// sends the carrier command with the record's two handlers, so every send (a
// share) completes each handler once. The handlers a stream puts in are its
// completion fan-in (CompletionFanIn), which turns the shares back into one
// completion for the source.
//
// A sender may run the pre-send callback just before it sends; a stream sets
// none on the records it makes under its lock.

#include "core/commands/CCommand.h"
#include "transport/connection/IConnection.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>

namespace oxasiolib {

struct PrioritizedCommand {
  PrioritizedCommand(const oxhelper::CCommand& command, std::int32_t priority, std::uint32_t flagWord,
                     std::int32_t sequenceNumber, bool prioritizedAttribute, std::uint32_t streamId,
                     SendHandler sentHandler, SendHandler ackHandler);

  // Completes one share that will not be sent: each handler that is set, at
  // once, with the error. Senders and receivers call it for a share they
  // cannot send, so that every share completes exactly once.
  void CompleteShare(const boost::system::error_code& error) const;

  oxhelper::CCommand command;
  std::int32_t priority = 0;
  std::uint32_t flagWord = 0;
  std::int32_t sequenceNumber = 0;
  std::function<void()> preSend;
  bool prioritizedAttribute = false;
  std::uint32_t streamId = 0;
  SendHandler sentHandler;
  SendHandler ackHandler;
};

}  // namespace oxasiolib
