/*
 * Makes the subscriber and reports the outcome both as the returned pointer and through error;
 * SubscriberList::Add checks the two.
 */
#include "transport/streams/StreamSubscriberFactory.h"

#include "transport/streams/RegularStreamSubscriber.h"

namespace oxasiolib {

std::shared_ptr<ISubscriber> StreamSubscriberFactory::CreateSubscriber(
    const std::weak_ptr<IPrioritizedSender>& sender, const oxhelper::ParticipantIdentifier& participant,
    oxhelper::MeetingError& error) {
  // Overwrites whatever the caller's variable held, since Add drops a subscriber that comes with
  // an error code.
  error = oxhelper::MeetingError_Success;
  return std::make_shared<RegularStreamSubscriber>(sender, participant);
}

}  // namespace oxasiolib
