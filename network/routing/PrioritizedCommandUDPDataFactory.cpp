/*
 * Builds the stream commands of a pseudo router, taking the sequence number from the base class
 * and keeping a separate running total.
 */
#include "network/routing/PrioritizedCommandUDPDataFactory.h"

#include "core/commands/CCommand.h"
#include "transport/streams/PrioritizedCommand.h"

#include <utility>

namespace oxnetwork {

std::shared_ptr<oxasiolib::PrioritizedCommand> PrioritizedCommandUDPDataFactory::Create(
    const oxhelper::CCommand& command, std::int32_t priority, bool prioritizedAttribute, std::uint32_t streamId,
    oxasiolib::SendHandler sentHandler, oxasiolib::SendHandler ackHandler) {
  const std::int32_t number = NextSequenceNumber();
  // The total is one ahead of the last number: after the commands 0, 1 and 2 it reads 3.
  m_count.fetch_add(1);
  return std::make_shared<oxasiolib::PrioritizedCommand>(command, priority, command.GetFlags(), number,
                                                         prioritizedAttribute, streamId, std::move(sentHandler),
                                                         std::move(ackHandler));
}

}  // namespace oxnetwork
