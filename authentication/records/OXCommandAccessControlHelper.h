#pragma once
// The access-control profile in the per-session command OXCmdSendAccessControl
// (type 23, class 2), which the participant managers exchange. The caller
// creates and sends the command; the helper only reads and writes its profile
// parameters.

#include "authentication/records/RCAccessControl.h"

#include <cstdint>

namespace oxhelper {
class BCommand;
}

namespace oxclientbase {

class OXCommandAccessControlHelper {
 public:
  static constexpr std::uint8_t kCommandType = 23;
  static constexpr std::uint8_t kCommandClass = 2;

  // The profile type read (3 for Custom); 9 with the profile untouched when
  // the command is of another type (logged) or carries no type.
  static std::int32_t ApplyAccessControlFromOXCommand(RCAccessControl& profile, const oxhelper::BCommand& command);
  // Writes the profile into a command of type 23; any other type is logged
  // and gets nothing.
  static void AppendAccessControlToOXCommand(const RCAccessControl& profile, oxhelper::BCommand& command);
};

}  // namespace oxclientbase
