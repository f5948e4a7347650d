#pragma once
// One participant's place in a stream: the stream keeps one subscriber per
// subscribed participant and hands it every data command to forward. The
// subscriber knows the participant and, weakly, the participant's prioritized
// sender; it never keeps the participant's sender alive.

#include "core/runtime/ParticipantIdentifier.h"

#include <cstdint>
#include <memory>

namespace oxhelper {
class CCommand;
}

namespace oxasiolib {

class IPrioritizedSender;
struct PrioritizedCommand;

class ISubscriber {
 public:
  virtual ~ISubscriber();
  // Forwards one share of a data command; a share that cannot be sent is
  // completed with an error, so that it completes exactly once.
  virtual void Send(const std::shared_ptr<PrioritizedCommand>& command) = 0;
  // Whether the subscriber takes data now (a stream that asks forwards only to ready ones).
  virtual bool IsReady() = 0;
  virtual std::uint64_t GetRemainingPause() = 0;  // microseconds
  // Sends a meeting command to the participant (no handlers, best carrier);
  // nothing when the participant has gone.
  virtual void SendCommand(const oxhelper::CCommand& command) = 0;
  // Whether the subscriber sends through this sender; false for every sender
  // once the participant's sender has gone.
  virtual bool IsSender(const std::shared_ptr<IPrioritizedSender>& sender) const = 0;
  virtual void HandleAcknowledgement(const oxhelper::CCommand& command) = 0;
  virtual std::uint32_t GetPosition() = 0;
  virtual void SetPosition(std::uint32_t position) = 0;
  virtual oxhelper::ParticipantIdentifier GetParticipant() const = 0;
  virtual void SetInitialPosition(std::uint32_t position) = 0;
};

}  // namespace oxasiolib
