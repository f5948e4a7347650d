/*
 * Builds on RegularStream by supplying the steps that run when a subscriber joins, leaves or the
 * stream closes. Each step makes a subscribe or unsubscribe notice, wraps it in a meeting control
 * command and sends it to the subscriber concerned. The source gets a notice only when the list
 * reaches one entry, becomes empty again, or is closed while it still had entries. A source locked
 * while removing or closing is also put on the caller's release list, so that it outlives the
 * step.
 */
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

// The derived class is told only after the base call has returned success, so a refused subscriber
// never triggers OnSubscriberAdded.
oxhelper::MeetingError BucketStream::AddSubscriber(const std::shared_ptr<IPrioritizedSender>& sender,
                                                   const oxhelper::ParticipantIdentifier& subscriber,
                                                   const oxhelper::ParticipantIdentifier& requester, bool notify) {
  const oxhelper::MeetingError error = RegularStream::AddSubscriber(sender, subscriber, requester, notify);
  if (error == oxhelper::MeetingError_Success) OnSubscriberAdded();
  return error;
}

void BucketStream::SubscriberAdded(ISubscriber& added, const oxhelper::ParticipantIdentifier& requester, bool notify,
                                   IRemoteSender& source) {
  // Set ahead of the notify check, so that a subscriber added silently gets its position too.
  added.SetInitialPosition(m_initialPosition);
  if (!notify) return;
  oxhelper::BCommand notice = MakeSubscribeStreamCommand(GetStreamID(), added.GetParticipant(), requester, true);
  const oxhelper::CCommand carrier = MakeMeetingControlCommand(notice);
  // The list already holds the new subscriber here: a size of 1 means it is the first, while a
  // second one finds 2 and the source hears nothing.
  if (Subscribers().Size() == 1) SendMeetingCommand(source, carrier);
  added.SendCommand(carrier);
}

void BucketStream::SubscriberRemoved(ISubscriber& removed, const oxhelper::ParticipantIdentifier& requester,
                                     bool notify, ReleaseAfterUnlock& released) {
  if (!notify) return;
  oxhelper::BCommand notice = MakeSubscribeStreamCommand(GetStreamID(), removed.GetParticipant(), requester, false);
  const oxhelper::CCommand carrier = MakeMeetingControlCommand(notice);
  if (Subscribers().Empty()) {
    if (const std::shared_ptr<IRemoteSender> source = LockSource()) {
      // This copy keeps the source alive beyond the function, even if its other owners let go
      // meanwhile.
      released.push_back(source);
      SendMeetingCommand(*source, carrier);
    }
  }
  removed.SendCommand(carrier);
}

void BucketStream::AnnounceClose(const std::vector<std::shared_ptr<ISubscriber>>& subscribers,
                                 ReleaseAfterUnlock& released) {
  for (const std::shared_ptr<ISubscriber>& subscriber : subscribers) {
    oxhelper::BCommand notice = MakeSubscribeStreamCommand(GetStreamID(), subscriber->GetParticipant(), {}, false);
    subscriber->SendCommand(MakeMeetingControlCommand(notice));
  }
  const std::shared_ptr<IRemoteSender> source = LockSource();
  // Pushed before the null check below, so the list can receive an empty pointer.
  released.push_back(source);
  if (source && !subscribers.empty()) {
    oxhelper::BCommand notice = MakeSubscribeStreamCommand(GetStreamID(), {}, {}, false);
    SendMeetingCommand(*source, MakeMeetingControlCommand(notice));
  }
}

StreamKind BucketStream::GetStreamKind() const { return StreamKind::Bucket; }

}  // namespace oxasiolib
