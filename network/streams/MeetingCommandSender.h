#pragma once
// The session's sender of meeting commands (class 6) towards the router and
// the partner. After its filters and observers a command goes out as
// CMD_MEETING_CONTROL (57) through the pseudo-routable command handler, with
// this device's participant as parameter 1 when it carries none, and only once
// the partner announced that it takes meeting commands (else it is dropped
// with a level-300 line). A member the record does not have takes nothing.
// Any thread.

#include <cstdint>

#include "network/session/BCommandClassHandler.h"

namespace oxnetwork {

class MeetingCommandSender : public BCommandClassHandler {
 public:
  static constexpr std::uint16_t kCmdMeetingControl = 57;
  static constexpr std::uint8_t kSourceParticipantParam = 1;

  using BCommandClassHandler::BCommandClassHandler;

 protected:
  bool HandleCommand(oxhelper::BCommand& command) override;
};

}  // namespace oxnetwork
