#pragma once
// What the client-side router of the command channel hands on: participant
// commands (type 17) and updates (32), outgoing-session updates (16), the
// session change mode that takes an outgoing session over (3), and incoming
// connections waiting for their login (1), all of class 2.

#include <memory>

#include "core/commands/BCommand.h"

namespace oxsessionmanagement {

class IIpcClientCommandHandlerImpl {
 public:
  using CommandPtr = std::shared_ptr<oxhelper::BCommand>;

  virtual ~IIpcClientCommandHandlerImpl() = default;
  virtual void HandleParticipantCommand(const CommandPtr& command) = 0;
  virtual void HandleOutgoingSessionUpdate(const CommandPtr& command) = 0;
  virtual void HandleSessionChangeMode(const CommandPtr& command) = 0;
  virtual void HandleIncomingConnection(const CommandPtr& command) = 0;
  virtual void HandleParticipantUpdate(const CommandPtr& command) = 0;
};

}  // namespace oxsessionmanagement
