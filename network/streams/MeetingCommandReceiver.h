#pragma once
// The session's receivers of the router's and the partner's meeting commands
// (class 6) and meeting-authentication commands (class 8), after their filters
// and observers.
//
// Meeting commands: a meeting-commit control (7) goes to the stream manager's
// commit handling, every other type to the participant manager.
// Meeting-authentication commands, by type: 1 and 2 to the meeting
// authentication (request, result), 3 to the meeting information, 4 to the
// meeting router authentication, 7 to the conference information, 9 to the
// bandwidth test, 11 to the console handler, 13 to the participant manager
// (a pending participant's change); any other type is logged and dropped.
// A member the record does not have takes nothing (the record's null-member
// line). They run where the commands are dispatched.

#include <cstdint>

#include "network/session/BCommandClassHandler.h"

namespace oxnetwork {

class MeetingCommandReceiver : public BCommandClassHandler {
 public:
  static constexpr std::uint8_t kCommitControlType = 7;

  using BCommandClassHandler::BCommandClassHandler;

 protected:
  bool HandleCommand(oxhelper::BCommand& command) override;
};

class MeetingAuthenticationReceiver : public BCommandClassHandler {
 public:
  using BCommandClassHandler::BCommandClassHandler;

 protected:
  bool HandleCommand(oxhelper::BCommand& command) override;
};

}  // namespace oxnetwork
