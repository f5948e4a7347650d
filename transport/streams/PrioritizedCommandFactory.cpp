/*
 * Builds the shared record for a stream's data command and numbers it from the factory's own
 * counter.
 */
#include "transport/streams/PrioritizedCommandFactory.h"

#include "core/commands/CCommand.h"

#include <utility>

namespace oxasiolib {

PrioritizedCommandFactory::~PrioritizedCommandFactory() = default;

std::shared_ptr<PrioritizedCommand> PrioritizedCommandFactory::Create(const oxhelper::CCommand& command,
                                                                      std::int32_t priority,
                                                                      bool prioritizedAttribute,
                                                                      std::uint32_t streamId, SendHandler sentHandler,
                                                                      SendHandler ackHandler) {
  return std::make_shared<PrioritizedCommand>(command, priority, 0, NextSequenceNumber(), prioritizedAttribute,
                                              streamId, std::move(sentHandler), std::move(ackHandler));
}

// The first record gets 0. The unsigned counter wraps cleanly, but the cast makes 2147483647 be
// followed by -2147483648, so a plain less-than does not give the creation order across that
// point. Relaxed ordering is enough because the number publishes no other data.
std::int32_t PrioritizedCommandFactory::NextSequenceNumber() {
  return static_cast<std::int32_t>(m_sequenceCounter.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace oxasiolib
