#pragma once
// The session's sender of meeting-authentication commands (class 8): after
// its filters and observers a command goes to the router as carrier command
// CmdMeetingAuthentication (59) through the session's carrier-command sender.
// Any thread.

#include <cstdint>

#include "network/session/BCommandClassHandler.h"

namespace oxnetwork {

class MeetingAuthenticationSender : public BCommandClassHandler {
 public:
  static constexpr std::uint16_t kCmdMeetingAuthentication = 59;

  using BCommandClassHandler::BCommandClassHandler;

 protected:
  bool HandleCommand(oxhelper::BCommand& command) override;
};

}  // namespace oxnetwork
