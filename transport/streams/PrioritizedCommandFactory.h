#pragma once
// Makes the prioritized commands of the streams. Every record gets the next
// value of the factory's sequence counter, taken and increased in one atomic
// step, so that streams on different threads sharing one factory get
// distinct, increasing numbers (wrapping after 2^32). Records made here carry
// flag word 0; a factory for UDP data derives from this one and puts the
// carrier command's flag word there instead.

#include "transport/connection/IConnection.h"
#include "transport/streams/PrioritizedCommand.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace oxhelper {
class CCommand;
}

namespace oxasiolib {

class PrioritizedCommandFactory {
 public:
  PrioritizedCommandFactory() = default;
  PrioritizedCommandFactory(const PrioritizedCommandFactory&) = delete;
  PrioritizedCommandFactory& operator=(const PrioritizedCommandFactory&) = delete;
  virtual ~PrioritizedCommandFactory();

  // A new record with a copy of the command and the handlers as given (an
  // empty handler stays empty).
  virtual std::shared_ptr<PrioritizedCommand> Create(const oxhelper::CCommand& command, std::int32_t priority,
                                                     bool prioritizedAttribute, std::uint32_t streamId,
                                                     SendHandler sentHandler, SendHandler ackHandler);

 protected:
  // The counter's value before one atomic increase.
  std::int32_t NextSequenceNumber();

 private:
  std::atomic<std::uint32_t> m_sequenceCounter{0};
};

}  // namespace oxasiolib
