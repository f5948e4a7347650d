#include "transport/streams/BucketStream.h"

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "transport/session/IRemoteSender.h"
#include "transport/streams/BucketStreamSubscriberFactory.h"
#include "transport/streams/ISubscriber.h"
#include "transport/streams/MeetingStreamCommands.h"

#include <utility>
#include <vector>

namespace oxasiolib {

BucketStream::BucketStream(const std::shared_ptr<IRemoteSender>& sourceSender, const oxhelper::DataStream& descriptor,
                           std::unique_ptr<BucketStreamSubscriberFactory> subscriberFactory,
                           std::shared_ptr<PrioritizedCommandFactory> commandFactory,
                           const boost::asio::any_io_executor& executor)
    : RegularStream(sourceSender, descriptor,
                    subscriberFactory ? std::move(subscriberFactory) : std::make_unique<BucketStreamSubscriberFactory>(),
                    std::move(commandFactory), executor) {}

BucketStream::~BucketStream() = default;

oxhelper::MeetingError BucketStream::AddSubscriber(const std::shared_ptr<IPrioritizedSender>& sender,
                                                   const oxhelper::ParticipantIdentifier& subscriber,
                                                   const oxhelper::ParticipantIdentifier& requester, bool notify) {
  {
    ReleaseAfterUnlock released;
    std::lock_guard lock(m_mutex);
    const std::shared_ptr<IRemoteSender> source = LockSource();
    released.push_back(source);
    const SubscriberList::Result result = Subscribers().Add(source, sender, subscriber);
    if (result.error != oxhelper::MeetingError_Success) return result.error;
    result.subscriber->SetInitialPosition(m_initialPosition);
    if (notify) {
      oxhelper::BCommand notice = MakeSubscribeStreamCommand(GetStreamID(), subscriber, requester, true);
      const oxhelper::CCommand carrier = MakeMeetingControlCommand(notice);
      if (Subscribers().Size() == 1) SendMeetingCommand(*source, carrier);
      result.subscriber->SendCommand(carrier);
    }
  }
  OnSubscriberAdded();
  return oxhelper::MeetingError_Success;
}

oxhelper::MeetingError BucketStream::RemoveSubscriber(const std::shared_ptr<IPrioritizedSender>& sender,
                                                      const oxhelper::ParticipantIdentifier& requester, bool notify) {
  ReleaseAfterUnlock released;
  std::lock_guard lock(m_mutex);
  SubscriberList::Result result = Subscribers().Remove(sender);
  if (result.error != oxhelper::MeetingError_Success) return result.error;
  released.push_back(result.subscriber);
  if (!notify) return oxhelper::MeetingError_Success;
  oxhelper::BCommand notice =
      MakeSubscribeStreamCommand(GetStreamID(), result.subscriber->GetParticipant(), requester, false);
  const oxhelper::CCommand carrier = MakeMeetingControlCommand(notice);
  if (Subscribers().Empty()) {
    if (const std::shared_ptr<IRemoteSender> source = LockSource()) {
      released.push_back(source);
      SendMeetingCommand(*source, carrier);
    }
  }
  result.subscriber->SendCommand(carrier);
  return oxhelper::MeetingError_Success;
}

void BucketStream::Close(IBroadcaster& broadcaster, bool notify) {
  std::vector<std::shared_ptr<ISubscriber>> dropped;
  ReleaseAfterUnlock released;
  {
    std::lock_guard lock(m_mutex);
    dropped = Subscribers().TakeAll();
    if (notify) {
      for (const std::shared_ptr<ISubscriber>& subscriber : dropped) {
        oxhelper::BCommand notice =
            MakeSubscribeStreamCommand(GetStreamID(), subscriber->GetParticipant(), {}, false);
        subscriber->SendCommand(MakeMeetingControlCommand(notice));
      }
      const std::shared_ptr<IRemoteSender> source = LockSource();
      released.push_back(source);
      if (source && !dropped.empty()) {
        oxhelper::BCommand notice = MakeSubscribeStreamCommand(GetStreamID(), {}, {}, false);
        SendMeetingCommand(*source, MakeMeetingControlCommand(notice));
      }
      BroadcastCloseStream(*this, broadcaster);
    }
  }
  // Released from the back, after unlocking.
  while (!dropped.empty()) dropped.pop_back();
}

StreamKind BucketStream::GetStreamKind() const { return StreamKind::Bucket; }

}  // namespace oxasiolib
