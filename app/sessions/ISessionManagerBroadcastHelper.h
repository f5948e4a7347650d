#pragma once
// The session manager's broadcast to its incoming sessions.

#include <memory>

#include "core/commands/BCommand.h"

namespace oxsessionmanagement {

class ISessionManagerBroadcastHelper {
 public:
  virtual ~ISessionManagerBroadcastHelper() = default;
  virtual void BroadcastIncomingSessions(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
};

}  // namespace oxsessionmanagement
