#pragma once
// Makes the subscribers of one stream (one factory per stream, of the kind the
// stream needs). A factory that cannot make a subscriber returns none and says
// why in the error code.

#include "core/commands/MeetingError.h"
#include "core/runtime/ParticipantIdentifier.h"

#include <memory>

namespace oxasiolib {

class IPrioritizedSender;
class ISubscriber;

class ISubscriberFactory {
 public:
  ISubscriberFactory() = default;
  ISubscriberFactory(const ISubscriberFactory&) = delete;
  ISubscriberFactory& operator=(const ISubscriberFactory&) = delete;
  virtual ~ISubscriberFactory();

  virtual std::shared_ptr<ISubscriber> CreateSubscriber(const std::weak_ptr<IPrioritizedSender>& sender,
                                                        const oxhelper::ParticipantIdentifier& participant,
                                                        oxhelper::MeetingError& error) = 0;
};

}  // namespace oxasiolib
