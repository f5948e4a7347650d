#pragma once
// Commands to the master over the keep-alive channel: a parameter command cut
// into buddy carrier commands (CMD_BUDDY) on behalf of a session's device ID.
// The master's answers come back as buddy commands that carry the request's
// command id (parameter 255).

#include "core/commands/BCommand.h"
#include "core/commands/BCommandToCCommands.h"

#include <cstdint>
#include <optional>

namespace oxnetwork {

class CSendCommandToMaster {
 public:
  CSendCommandToMaster() = delete;

  // Sends `command` for the session's device ID through the keep-alive
  // client's session (dropped while there is no client) and answers its
  // command id: parameter 255, added from the process-wide counter when
  // missing. 0, with nothing sent, when the own or the session's device ID is
  // 0 or the command cannot be cut.
  static std::int32_t SendBCommandToMaster(oxhelper::BCommand& command, std::uint32_t sessionWendrakeId);

  // The routing header of a command for the session's device ID: on-behalf
  // flag (IDs differ), the session's ID, the own ID when on behalf (else 0).
  static oxhelper::RoutingHeader MakeRoutingHeader(std::uint32_t sessionWendrakeId, std::uint32_t ownWendrakeId);

  // The buddy session key that the network start makes; empty until then.
  static void SetBuddySessionKey(const std::optional<oxhelper::SessionKey>& key);
  static std::optional<oxhelper::SessionKey> GetBuddySessionKey();
};

}  // namespace oxnetwork
