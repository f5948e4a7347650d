#pragma once
// The transfer engine's handle on the session's command channel: the
// transfers and transceivers send their commands through it.

#include <cstdint>

#include "ipc/CBCommandCallback.h"

namespace oxhelper {
class BCommand;
}

namespace oxdatatransceiver {

class ITransferSocket {
 public:
  using ReplyCallback = oxclientbase::CBCommandCallback::Function;

  // The carrier class and the process types the engine's commands are sent with.
  static constexpr std::int32_t kPriorityClass = 136;
  static constexpr std::uint32_t kProcessTypes = 1;

  virtual ~ITransferSocket() = default;

  // Sends the command with the carrier class and process types; 1 when the
  // channel took it, 0 when not (or without a channel).
  virtual std::int32_t SendCommand(oxhelper::BCommand& command, const ReplyCallback& callback,
                                   std::int32_t priorityClass, std::uint32_t processTypes) = 0;
  // 1 while the channel is open, else 0.
  virtual std::int32_t IsConnected() const = 0;
};

}  // namespace oxdatatransceiver
