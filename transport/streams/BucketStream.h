#pragma once
// The relaying bucket stream: forwards every data command (types 116 and
// 119) to all subscribers, as the regular stream does; each subscriber owns a
// flow control that is told what was sent and what the receiver acknowledged
// (carrier command 117). Subscriptions are announced differently: the source
// hears only of the first subscriber and of the last one leaving, since it
// sends one stream whoever receives it; a stream that closes tells each
// subscriber, and the source once (with an all-zero Source).
//
// Abstract: a kind of bucket stream adds what happens once a subscriber was
// added (BucketStreamClient: nothing).

#include "transport/streams/RegularStream.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace oxasiolib {

class BucketStreamSubscriberFactory;

class BucketStream : public RegularStream {
 public:
  ~BucketStream() override;

  oxhelper::MeetingError AddSubscriber(const std::shared_ptr<IPrioritizedSender>& sender,
                                       const oxhelper::ParticipantIdentifier& subscriber,
                                       const oxhelper::ParticipantIdentifier& requester, bool notify) override;
  StreamKind GetStreamKind() const override;

  // Called after every successful AddSubscriber, without the stream's lock.
  virtual void OnSubscriberAdded() = 0;

 protected:
  BucketStream(const std::shared_ptr<IRemoteSender>& sourceSender, const oxhelper::DataStream& descriptor,
               std::unique_ptr<BucketStreamSubscriberFactory> subscriberFactory,
               std::shared_ptr<PrioritizedCommandFactory> commandFactory,
               const boost::asio::any_io_executor& executor);

  void SubscriberAdded(ISubscriber& added, const oxhelper::ParticipantIdentifier& requester, bool notify,
                       IRemoteSender& source) override;
  void SubscriberRemoved(ISubscriber& removed, const oxhelper::ParticipantIdentifier& requester, bool notify,
                         ReleaseAfterUnlock& released) override;
  void AnnounceClose(const std::vector<std::shared_ptr<ISubscriber>>& subscribers,
                     ReleaseAfterUnlock& released) override;

 private:
  // Handed to every new subscriber as its initial position.
  const std::uint32_t m_initialPosition = 0;
};

}  // namespace oxasiolib
