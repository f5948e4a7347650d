#pragma once
// What the message processors read of the meeting control: the record of a
// participant by identifier (empty when the meeting has no such participant)
// and the control state (kControlStateTakingOver while another meeting
// control takes the meeting over and replays its state).
//
// Threads: as ISenderToParticipant, called with the meeting control's lock
// held already; an implementation never takes it again.

#include "core/runtime/ParticipantIdentifier.h"

#include <cstdint>
#include <memory>

namespace oxasiolib {

class CParticipantRouter;

// The control state in which another meeting control is taking the meeting
// over: only its replays (Synchronisation) and its own commands are handled.
inline constexpr std::int32_t kControlStateTakingOver = 3;

class IParticipantRepository {
 public:
  virtual ~IParticipantRepository();
  virtual std::shared_ptr<CParticipantRouter> GetParticipant(const oxhelper::ParticipantIdentifier& identifier) = 0;
  virtual std::int32_t GetControlState() const = 0;
};

}  // namespace oxasiolib
