#pragma once
// The private stream: relays its source's data commands to exactly one target
// participant, without a subscriber object. The target may be given at
// construction; a stream made without one (all zero) takes its first
// subscriber as its target for good. Data reaches the target only while it is
// subscribed and its prioritized sender lives; otherwise both of the source's
// handlers run at once with AsioLib 16 (nobody to forward it to). Its
// registration names the target as Destination.

#include "transport/streams/StreamBase.h"

#include <memory>
#include <vector>

namespace oxasiolib {

class PrioritizedCommandFactory;

class PrivateStream : public StreamBase {
 public:
  PrivateStream(const std::shared_ptr<IRemoteSender>& sourceSender, const oxhelper::DataStream& descriptor,
                const std::weak_ptr<IPrioritizedSender>& targetSender, const oxhelper::ParticipantIdentifier& target,
                std::shared_ptr<PrioritizedCommandFactory> commandFactory,
                const boost::asio::any_io_executor& executor);
  ~PrivateStream() override;

  void SendRegistration(const std::shared_ptr<IRemoteSender>& sender, bool synchronisation) override;
  void HandleIncomingCommand(const oxhelper::CCommand& command, SendHandler sendHandler,
                             SendHandler ackHandler) override;
  void Synchronize(const std::shared_ptr<IRemoteSender>& sender) override;
  oxhelper::MeetingError AddSubscriber(const std::shared_ptr<IPrioritizedSender>& sender,
                                       const oxhelper::ParticipantIdentifier& subscriber,
                                       const oxhelper::ParticipantIdentifier& requester, bool notify) override;
  oxhelper::MeetingError RemoveSubscriber(const std::shared_ptr<IPrioritizedSender>& sender,
                                          const oxhelper::ParticipantIdentifier& requester, bool notify) override;
  // The broadcaster is not used: only the target hears of the end.
  void Close(IBroadcaster& broadcaster, bool notify) override;
  StreamKind GetStreamKind() const override;
  std::vector<oxhelper::ParticipantIdentifier> GetSubscribers() const override;

 private:
  // RemoveSubscriber with the mutex held.
  oxhelper::MeetingError RemoveSubscriberLocked(const std::shared_ptr<IPrioritizedSender>& sender,
                                                const oxhelper::ParticipantIdentifier& requester, bool notify,
                                                ReleaseAfterUnlock& released);

  const std::shared_ptr<PrioritizedCommandFactory> m_commandFactory;
  std::weak_ptr<IPrioritizedSender> m_targetSender;
  oxhelper::ParticipantIdentifier m_target;
  bool m_subscribed = false;
};

}  // namespace oxasiolib
