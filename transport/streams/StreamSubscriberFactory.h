#pragma once
// The subscriber factory of regular streams: every participant gets a
// RegularStreamSubscriber; it never refuses.

#include "transport/streams/ISubscriberFactory.h"

#include <memory>

namespace oxasiolib {

class StreamSubscriberFactory : public ISubscriberFactory {
 public:
  std::shared_ptr<ISubscriber> CreateSubscriber(const std::weak_ptr<IPrioritizedSender>& sender,
                                                const oxhelper::ParticipantIdentifier& participant,
                                                oxhelper::MeetingError& error) override;
};

}  // namespace oxasiolib
