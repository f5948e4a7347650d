#pragma once
// The session's receiver of the partner's remote-support commands (class 12):
// after its filters and observers each command goes to the processes of the
// session that serve its type:
//   2, 4, 5, 8, 11, 14, 15, 16, 17, 50: the GUI process (2);
//   12, 13: process types 6;
//   6 and any other type: the session's own process type (its kind).
// 5 and 6 also mark the remote-support set-up as complete. The answer is the
// IPC handler's send result, 0 when no process serves the type (or the record
// has no IPC handler). It runs where the partner's data is dispatched.

#include <cstdint>

#include "network/session/BCommandClassHandler.h"

namespace oxnetwork {

class RSCommandReceiver : public BCommandClassHandler {
 public:
  using BCommandClassHandler::BCommandClassHandler;

  // The process types that get a command of the type (0: none).
  std::uint32_t ProcessMaskFor(std::uint8_t type) const;

 protected:
  bool HandleCommand(oxhelper::BCommand& command) override;
};

}  // namespace oxnetwork
