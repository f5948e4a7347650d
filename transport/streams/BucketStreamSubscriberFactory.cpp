/*
 * Builds a new subscriber on each call and gives it sole ownership of its own flow control, so
 * participants of one stream share no pacing state and none can hold up another.
 */
#include "transport/streams/BucketStreamSubscriberFactory.h"

#include "transport/streams/BucketStreamSubscriber.h"
#include "transport/streams/DeactivatedBucketStreamFlowControl.h"

namespace oxasiolib {

// The error code stays as the caller set it.
std::shared_ptr<ISubscriber> BucketStreamSubscriberFactory::CreateSubscriber(
    const std::weak_ptr<IPrioritizedSender>& sender, const oxhelper::ParticipantIdentifier& participant,
    oxhelper::MeetingError&) {
  return std::make_shared<BucketStreamSubscriber>(sender, participant,
                                                  std::make_unique<DeactivatedBucketStreamFlowControl>());
}

}  // namespace oxasiolib
