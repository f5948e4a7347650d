#pragma once
// The access-control profile in the remote-support command
// RSCmdSendAccessControls (type 58, class 12). The caller creates and sends
// the command; the helper only reads and writes its profile parameters.

#include "authentication/records/RCAccessControl.h"

#include <cstdint>

namespace oxhelper {
class BCommand;
}

namespace oxclientbase {

class RSCommandAccessControlHelper {
 public:
  static constexpr std::uint8_t kCommandType = 58;
  static constexpr std::uint8_t kCommandClass = 12;

  // The profile type read (3 for Custom); 9 with the profile untouched when
  // the command is of another type (logged) or carries no type.
  static std::int32_t ApplyAccessControlFromRSCommand(RCAccessControl& profile, const oxhelper::BCommand& command);
  // Writes the profile into a command of type 58; any other type is logged
  // and gets nothing.
  static void AppendAccessControlToRSCommand(const RCAccessControl& profile, oxhelper::BCommand& command);
};

}  // namespace oxclientbase
