#pragma once
// The regular stream: relays its source's data commands to every subscribed
// participant. Each data command becomes one prioritized command with the
// stream's priority and attribute, shared by all subscribers; its handlers are
// a completion fan-in over the subscribers, so that the source's two handlers
// each run once, after the slowest subscriber's send (a subscriber whose
// participant has gone completes its share at once with AsioLib 16). With no
// subscriber both run at once with AsioLib 16.

#include "transport/streams/StreamBase.h"
#include "transport/streams/SubscriberList.h"

#include <memory>
#include <vector>

namespace oxasiolib {

class ISubscriberFactory;
class PrioritizedCommandFactory;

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

 private:
  SubscriberList m_subscribers;
  const std::shared_ptr<PrioritizedCommandFactory> m_commandFactory;
};

}  // namespace oxasiolib
