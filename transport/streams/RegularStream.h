#pragma once
// The regular stream: relays its source's data commands to every subscribed
// participant. Each data command becomes one prioritized command with the
// stream's priority and attribute, shared by all subscribers; its handlers are
// a completion fan-in over the subscribers, so that the source's two handlers
// each run once, after the slowest subscriber's send (a subscriber whose
// participant has gone completes its share at once with AsioLib 16). With no
// subscriber both run at once with AsioLib 16.
//
// The cached and bucket streams build on it: they share its subscriber list,
// its forwarding and its synchronisation, and replace what differs.

#include "transport/streams/StreamBase.h"
#include "transport/streams/SubscriberList.h"

#include <memory>
#include <vector>

namespace oxasiolib {

class ISubscriber;
class ISubscriberFactory;
class PrioritizedCommandFactory;
struct PrioritizedCommand;

class RegularStream : public StreamBase {
 public:
  RegularStream(const std::shared_ptr<IRemoteSender>& sourceSender, const oxhelper::DataStream& descriptor,
                std::unique_ptr<ISubscriberFactory> subscriberFactory,
                std::shared_ptr<PrioritizedCommandFactory> commandFactory,
                const boost::asio::any_io_executor& executor);
  ~RegularStream() override;

  void HandleIncomingCommand(const oxhelper::CCommand& command, SendHandler sendHandler,
                             SendHandler ackHandler) override;
  void Synchronize(const std::shared_ptr<IRemoteSender>& sender) override;
  oxhelper::MeetingError AddSubscriber(const std::shared_ptr<IPrioritizedSender>& sender,
                                       const oxhelper::ParticipantIdentifier& subscriber,
                                       const oxhelper::ParticipantIdentifier& requester, bool notify) override;
  oxhelper::MeetingError RemoveSubscriber(const std::shared_ptr<IPrioritizedSender>& sender,
                                          const oxhelper::ParticipantIdentifier& requester, bool notify) override;
  void Close(IBroadcaster& broadcaster, bool notify) override;
  StreamKind GetStreamKind() const override;
  std::vector<oxhelper::ParticipantIdentifier> GetSubscribers() const override;

 protected:
  // The caller holds the mutex.
  SubscriberList& Subscribers() { return m_subscribers; }
  const SubscriberList& Subscribers() const { return m_subscribers; }
  // Makes one prioritized command of the data command, whose handlers are a
  // fan-in over the receivers (at least one), counts it forwarded once per
  // receiver and hands it to each in order. The caller holds the mutex and
  // releases the command returned after unlocking.
  std::shared_ptr<PrioritizedCommand> ForwardLocked(const oxhelper::CCommand& command, SendHandler sendHandler,
                                                    SendHandler ackHandler,
                                                    const std::vector<std::shared_ptr<ISubscriber>>& receivers);
  // What the subscription operations do besides the list, with the mutex
  // held; the regular stream announces every change to the subscriber and
  // the source when notify is true.
  // After a subscriber was added (the source's sender is alive).
  virtual void SubscriberAdded(ISubscriber& added, const oxhelper::ParticipantIdentifier& requester, bool notify,
                               IRemoteSender& source);
  // After a subscriber was removed.
  virtual void SubscriberRemoved(ISubscriber& removed, const oxhelper::ParticipantIdentifier& requester, bool notify,
                                 ReleaseAfterUnlock& released);
  // At a close with notify, before the meeting is told: the subscribers dropped.
  virtual void AnnounceClose(const std::vector<std::shared_ptr<ISubscriber>>& subscribers,
                             ReleaseAfterUnlock& released);
  // Tells the removed subscriber and, while it can be reached, the source that
  // the subscriber has gone, on the requester's behalf.
  void AnnounceRemoval(ISubscriber& removed, const oxhelper::ParticipantIdentifier& requester,
                       ReleaseAfterUnlock& released);

 private:
  SubscriberList m_subscribers;
  const std::shared_ptr<PrioritizedCommandFactory> m_commandFactory;
};

}  // namespace oxasiolib
