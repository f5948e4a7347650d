#pragma once
// The processor of meetings that do not keep rights, settings or participant
// changes at the meeting control: it ignores every message and has nothing to
// replay.

#include "meetings/IMessageProcessor.h"

#include <memory>

namespace oxasiolib::MeetingControlImpl {

template <class Message>
class DiscardMessageProcessor : public IMessageProcessor<Message> {
 public:
  void Process(const Message&) override {}
  void SynchroniseTo(const std::shared_ptr<IRemoteSender>&) override {}
};

}  // namespace oxasiolib::MeetingControlImpl
