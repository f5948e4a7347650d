#pragma once
// The subscriber list that the regular, cached and bucket streams share: the
// subscribers in the order of subscription and the factory that makes them.
// It has no lock: its stream calls it under the stream's mutex. Subscribers
// taken out of the list are handed to the caller, which releases them after
// unlocking.

#include "core/commands/MeetingError.h"
#include "core/runtime/ParticipantIdentifier.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace oxasiolib {

class IPrioritizedSender;
class IRemoteSender;
class ISubscriber;
class ISubscriberFactory;

class SubscriberList {
 public:
  struct Result {
    oxhelper::MeetingError error = oxhelper::MeetingError_Success;
    std::shared_ptr<ISubscriber> subscriber;
  };

  // Without a factory the list makes regular subscribers.
  explicit SubscriberList(std::unique_ptr<ISubscriberFactory> factory);
  ~SubscriberList();
  SubscriberList(const SubscriberList&) = delete;
  SubscriberList& operator=(const SubscriberList&) = delete;

  // Appends a subscriber made by the factory for the sender and participant.
  // 4 when the source (locked by the caller) or the sender is missing, 7 when
  // a subscriber sends through that sender already, else the factory's code.
  Result Add(const std::shared_ptr<IRemoteSender>& source, const std::shared_ptr<IPrioritizedSender>& sender,
             const oxhelper::ParticipantIdentifier& participant);
  // Takes out the first subscriber that sends through the sender, keeping the
  // order of the others; 3 when none does.
  Result Remove(const std::shared_ptr<IPrioritizedSender>& sender);
  // Takes out every subscriber, in list order.
  std::vector<std::shared_ptr<ISubscriber>> TakeAll();

  const std::vector<std::shared_ptr<ISubscriber>>& Subscribers() const { return m_subscribers; }
  std::size_t Size() const { return m_subscribers.size(); }
  bool Empty() const { return m_subscribers.empty(); }
  std::vector<oxhelper::ParticipantIdentifier> Participants() const;

 private:
  std::vector<std::shared_ptr<ISubscriber>> m_subscribers;
  const std::unique_ptr<ISubscriberFactory> m_factory;
};

}  // namespace oxasiolib
