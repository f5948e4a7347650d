#pragma once
// One of the meeting control's message processors, for one message kind:
// Process handles a received message, SynchroniseTo sends the processor's
// state to one connection (a newly joined participant, or a local process
// being brought up to date). Processors hold no lock: the meeting control
// calls them under its own.

#include <memory>

namespace oxasiolib {

class IRemoteSender;

namespace MeetingControlImpl {

template <class Message>
class IMessageProcessor {
 public:
  virtual ~IMessageProcessor() = default;
  virtual void Process(const Message& message) = 0;
  virtual void SynchroniseTo(const std::shared_ptr<IRemoteSender>& connection) = 0;
};

}  // namespace MeetingControlImpl
}  // namespace oxasiolib
