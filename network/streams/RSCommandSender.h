#pragma once
// The session's sender of remote-support commands (class 12) towards the
// partner: after its filters and observers every command goes to the
// session's current data-command sender. Any thread.

#include "network/session/BCommandClassHandler.h"

namespace oxnetwork {

class RSCommandSender : public BCommandClassHandler {
 public:
  using BCommandClassHandler::BCommandClassHandler;

 protected:
  bool HandleCommand(oxhelper::BCommand& command) override;
  void HandleSharedCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
};

}  // namespace oxnetwork
