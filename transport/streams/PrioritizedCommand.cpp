/*
 * Fills the record that the receivers of one data command share, and settles a share that no
 * sender will take over.
 */
#include "transport/streams/PrioritizedCommand.h"

#include <utility>

namespace oxasiolib {

// The handlers arrive by value and are moved in. preSend is not in the list, so it starts empty.
PrioritizedCommand::PrioritizedCommand(const oxhelper::CCommand& command, std::int32_t priority,
                                       std::uint32_t flagWord, std::int32_t sequenceNumber,
                                       bool prioritizedAttribute, std::uint32_t streamId, SendHandler sentHandler,
                                       SendHandler ackHandler)
    : command(command),
      priority(priority),
      flagWord(flagWord),
      sequenceNumber(sequenceNumber),
      prioritizedAttribute(prioritizedAttribute),
      streamId(streamId),
      sentHandler(std::move(sentHandler)),
      ackHandler(std::move(ackHandler)) {}

// Both handlers stay in place, so a record shared by several receivers can settle one share per
// call.
void PrioritizedCommand::CompleteShare(const boost::system::error_code& error) const {
  if (sentHandler) sentHandler(error);
  if (ackHandler) ackHandler(error);
}

}  // namespace oxasiolib
