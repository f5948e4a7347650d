#pragma once
// How the meeting control gets the command sender of a new connection: one
// sender per connection, bound to it, through which the meeting's streams
// reach the participants of that connection (the local pseudo router's
// non-prioritised sender).

#include <memory>

namespace oxasiolib {

class IPrioritizedSender;
class IRemoteSender;

class IPrioritizedSenderFactory {
 public:
  virtual ~IPrioritizedSenderFactory();
  virtual std::shared_ptr<IPrioritizedSender> Create(const std::shared_ptr<IRemoteSender>& connection) = 0;
};

}  // namespace oxasiolib
