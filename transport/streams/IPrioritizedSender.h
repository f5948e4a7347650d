#pragma once
// How a stream reaches one participant's connection with data: the sender
// sends a prioritized command's carrier command with the record's two
// handlers, and names the connection (the participant's remote sender), or
// nothing once it has gone.
//
// Contract: each share a sender is given completes exactly once, both of its
// handlers: by the send it starts, or, when it cannot send (its connection
// has gone), at once with the error that says why (PrioritizedCommand::
// CompleteShare). A stream's source learns that its data went out only
// through these completions.

#include <memory>

namespace oxasiolib {

class IRemoteSender;
struct PrioritizedCommand;

class IPrioritizedSender {
 public:
  virtual ~IPrioritizedSender();
  virtual void SendCommand(const std::shared_ptr<PrioritizedCommand>& command) = 0;
  virtual std::shared_ptr<IRemoteSender> GetRemoteSender() = 0;
};

}  // namespace oxasiolib
