/*
 * Holds a stream's subscribers in a vector and makes new ones through the factory it owns. Add and
 * Remove recognise a subscriber by its sender, through IsSender, not by its participant
 * identifier. In the results they return, a subscriber is present exactly when error is
 * MeetingError_Success, so a caller may test either.
 */
#include "transport/streams/SubscriberList.h"

#include "transport/streams/ISubscriber.h"
#include "transport/streams/ISubscriberFactory.h"
#include "transport/streams/StreamSubscriberFactory.h"

#include <utility>

namespace oxasiolib {

SubscriberList::SubscriberList(std::unique_ptr<ISubscriberFactory> factory)
    : m_factory(factory ? std::move(factory) : std::make_unique<StreamSubscriberFactory>()) {}

// Defined here because the header only declares ISubscriberFactory, and destroying the unique_ptr
// needs the complete type.
SubscriberList::~SubscriberList() = default;

SubscriberList::Result SubscriberList::Add(const std::shared_ptr<IRemoteSender>& source,
                                           const std::shared_ptr<IPrioritizedSender>& sender,
                                           const oxhelper::ParticipantIdentifier& participant) {
  if (!source || !sender) return {oxhelper::MeetingError_ParticipantUnreachable, nullptr};
  // The duplicate check comes before the factory call, so a second subscription builds nothing.
  // With SubscriberBase's IsSender, an entry whose sender has expired matches no live sender and
  // does not block a new subscription.
  for (const std::shared_ptr<ISubscriber>& subscriber : m_subscribers) {
    if (subscriber->IsSender(sender)) return {oxhelper::MeetingError_AlreadySubscribed, nullptr};
  }
  Result result;
  result.subscriber = m_factory->CreateSubscriber(sender, participant, result.error);
  if (!result.subscriber) {
    // A factory that returns nothing yet reports success would break the rule that success comes
    // with a subscriber, so the code is replaced.
    if (result.error == oxhelper::MeetingError_Success) result.error = oxhelper::MeetingError_ParticipantUnreachable;
    return result;
  }
  if (result.error != oxhelper::MeetingError_Success) return {result.error, nullptr};
  m_subscribers.push_back(result.subscriber);
  return result;
}

SubscriberList::Result SubscriberList::Remove(const std::shared_ptr<IPrioritizedSender>& sender) {
  for (auto it = m_subscribers.begin(); it != m_subscribers.end(); ++it) {
    if (!(*it)->IsSender(sender)) continue;
    // The pointer is moved out before the erase, so the subscriber lives on in the result. The
    // erase invalidates the iterator, which is why the loop ends here.
    Result result{oxhelper::MeetingError_Success, std::move(*it)};
    m_subscribers.erase(it);
    return result;
  }
  return {oxhelper::MeetingError_NotSubscribed, nullptr};
}

std::vector<std::shared_ptr<ISubscriber>> SubscriberList::TakeAll() {
  std::vector<std::shared_ptr<ISubscriber>> all;
  // The swap empties the list without destroying a subscriber, so their destructors run when the
  // caller lets go of them.
  all.swap(m_subscribers);
  return all;
}

std::vector<oxhelper::ParticipantIdentifier> SubscriberList::Participants() const {
  std::vector<oxhelper::ParticipantIdentifier> participants;
  participants.reserve(m_subscribers.size());
  for (const std::shared_ptr<ISubscriber>& subscriber : m_subscribers) participants.push_back(subscriber->GetParticipant());
  return participants;
}

}  // namespace oxasiolib
