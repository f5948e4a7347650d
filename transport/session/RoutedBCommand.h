#pragma once
// A parameter command that a router command delivered to this client: who
// sent it, to whom, the command, and the acknowledgement the sender waits
// for (none when it asked for none).

#include "core/commands/BCommand.h"
#include "core/commands/CRCmdAck.h"

#include <cstdint>
#include <memory>

namespace oxasiolib {

struct RoutedBCommand {
  std::int32_t senderId = 0;
  std::int32_t targetId = 0;
  oxhelper::BCommand command;
  std::shared_ptr<oxhelper::CRCmdAck> ack;
};

}  // namespace oxasiolib
