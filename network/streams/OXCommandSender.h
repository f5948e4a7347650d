#pragma once
// The session's sender of OX commands (class 4) towards the partner. A
// command passes its filters and observers first (BCommandClassHandler). A
// type-53 command's parameter 1 then goes out as those bytes, as they are, at
// priority class 192 through the legacy data channel's sender (the record's
// own slot); every other command goes to the session's current data-command
// sender. A member the record does not have takes nothing: the command is
// dropped with the record's null-member line. Any thread.

#include <cstdint>

#include "network/session/BCommandClassHandler.h"

namespace oxnetwork {

class OXSessionInformation;

class OXCommandSender : public BCommandClassHandler {
 public:
  static constexpr std::uint8_t kRawCommandType = 53;
  static constexpr std::uint8_t kRawParam = 1;
  static constexpr std::uint32_t kRawPriorityClass = 192;

  using BCommandClassHandler::BCommandClassHandler;

 protected:
  bool HandleCommand(oxhelper::BCommand& command) override;
  void HandleSharedCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
};

// The session's current data-command sender takes the command; without one it
// is dropped with the record's null-member line.
void SendThroughCurrentDataCmdSender(OXSessionInformation& session, const std::shared_ptr<oxhelper::BCommand>& command);

}  // namespace oxnetwork
