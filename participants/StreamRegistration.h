#pragma once
// The two halves of a stream registration that every GUI-side participant
// manager shares: the registration request (meeting command 1) it sends to the
// network side for a stream of its own, and the stream record it reads out of
// a registration that the network side confirms or relays.

#include <cstdint>
#include <optional>

#include "core/commands/BCommand.h"
#include "core/commands/DataStream.h"
#include "core/runtime/ParticipantIdentifier.h"

namespace oxshared {

struct StreamRegistrationRequest {
  std::int32_t streamType = 0;
  std::uint8_t priority = 0;
  bool prioritized = false;
  std::uint32_t compression = 0;
  bool suspendInCongestion = false;
  bool noAutoSubscribe = false;
  std::uint64_t features = 0;
  // Parameter 110; not written when absent.
  std::optional<bool> bucket;
  oxhelper::ParticipantIdentifier target;
  bool flag109 = false;
  bool doubleLayered = false;
};

// Meeting command 1 with 100 type, 101 priority, 102, 103, 104 and 2 (with a
// valid target), 105, 109, 106, 107, 110 (when given), 112, 4 = 0, a new
// command number (255), 252 = the session number and 240 = true.
oxhelper::BCommand MakeStreamRegistrationCommand(const StreamRegistrationRequest& request, std::int32_t sessionNumber);

// The stream of a registration: 1 source, 3 ID, 100 type, 101 priority, 102,
// 104, 106, 105, 107, 108 and 250.
oxhelper::DataStream ReadRegisteredStream(const oxhelper::BCommand& command);

}  // namespace oxshared
