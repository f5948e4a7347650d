#pragma once
// The subscriber factory of relaying bucket streams: every participant gets a
// BucketStreamSubscriber with the deactivated flow control (a relay does not
// pace; the participant that sends the stream does). It never refuses.

#include "transport/streams/ISubscriberFactory.h"

#include <memory>

namespace oxasiolib {

class BucketStreamSubscriberFactory : public ISubscriberFactory {
 public:
  std::shared_ptr<ISubscriber> CreateSubscriber(const std::weak_ptr<IPrioritizedSender>& sender,
                                                const oxhelper::ParticipantIdentifier& participant,
                                                oxhelper::MeetingError& error) override;
};

}  // namespace oxasiolib
