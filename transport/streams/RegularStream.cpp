/*
 * Copies one source's data to a list of subscribers and announces each change of that list. An
 * incoming command is counted, wrapped once in a numbered record and handed to each subscriber in
 * turn. m_mutex is held for the whole relay and for each list change, so the list cannot change
 * between sizing the fan-in and sending the last share. Notices go to the subscriber first and
 * then to the source.
 */
#include "transport/streams/RegularStream.h"

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/session/IRemoteSender.h"
#include "transport/streams/CompletionFanIn.h"
#include "transport/streams/ISubscriber.h"
#include "transport/streams/ISubscriberFactory.h"
#include "transport/streams/MeetingStreamCommands.h"
#include "transport/streams/PrioritizedCommand.h"
#include "transport/streams/PrioritizedCommandFactory.h"

#include <utility>

namespace oxasiolib {

// Streams draw from one number sequence only if they are given the same factory; with a null one
// this stream counts alone from 0.
RegularStream::RegularStream(const std::shared_ptr<IRemoteSender>& sourceSender,
                             const oxhelper::DataStream& descriptor,
                             std::unique_ptr<ISubscriberFactory> subscriberFactory,
                             std::shared_ptr<PrioritizedCommandFactory> commandFactory,
                             const boost::asio::any_io_executor& executor)
    : StreamBase(sourceSender, descriptor, executor),
      m_subscribers(std::move(subscriberFactory)),
      m_commandFactory(commandFactory ? std::move(commandFactory) : std::make_shared<PrioritizedCommandFactory>()) {}

RegularStream::~RegularStream() = default;

void RegularStream::HandleIncomingCommand(const oxhelper::CCommand& command, SendHandler sendHandler,
                                          SendHandler ackHandler) {
  // Released after unlocking: its last holder may be this call.
  std::shared_ptr<PrioritizedCommand> prioritized;
  std::lock_guard lock(m_mutex);
  CountReceived(command);
  const auto& subscribers = m_subscribers.Subscribers();
  if (subscribers.empty()) {
    PostCompletion(std::move(sendHandler), std::move(ackHandler), MakeAsioLibError(AsioLib_NoStreamReceiver));
    return;
  }
  // The share count must equal the number of Send calls below, or the fan-in cannot tell when the
  // last share is done. With three subscribers, one of them gone, it still expects three: that one
  // completes at once, the other two through their senders.
  CompletionFanIn::Handlers handlers =
      CompletionFanIn::Make(GetExecutor(), std::move(sendHandler), std::move(ackHandler), subscribers.size());
  const oxhelper::DataStream& descriptor = GetDataStream();
  prioritized =
      m_commandFactory->Create(command, descriptor.m_priority, descriptor.m_prioritizedCommand, GetStreamID(),
                               std::move(handlers.sent), std::move(handlers.acknowledged));
  // Counts each subscriber before sending, including one whose sender has gone: a command of 100
  // bytes for 3 subscribers adds 3 to the count and 300 to the bytes.
  CountForwarded(prioritized->command, static_cast<std::uint32_t>(subscribers.size()));
  // A share may complete inside Send, on this thread and under the lock, so the record's handlers
  // must not lock this stream themselves.
  for (const std::shared_ptr<ISubscriber>& subscriber : subscribers) subscriber->Send(prioritized);
}

void RegularStream::Synchronize(const std::shared_ptr<IRemoteSender>& sender) {
  if (!sender) return;
  SendRegistration(sender, true);
  // GetSubscribers returns a copy made under the lock, so the replay is sent without blocking the
  // relay of data. It may miss a change made in the meantime.
  SendSubscriptionReplay(*sender, GetSubscribers());
}

oxhelper::MeetingError RegularStream::AddSubscriber(const std::shared_ptr<IPrioritizedSender>& sender,
                                                    const oxhelper::ParticipantIdentifier& subscriber,
                                                    const oxhelper::ParticipantIdentifier& requester, bool notify) {
  ReleaseAfterUnlock released;
  std::lock_guard lock(m_mutex);
  const std::shared_ptr<IRemoteSender> source = LockSource();
  released.push_back(source);
  // The source is passed on even when it has gone and is null. The notice below uses source and
  // result.subscriber unchecked, so success has to mean that both are set.
  const SubscriberList::Result result = m_subscribers.Add(source, sender, subscriber);
  if (result.error != oxhelper::MeetingError_Success) return result.error;
  if (notify) {
    oxhelper::BCommand notice = MakeSubscribeStreamCommand(GetStreamID(), subscriber, requester, true);
    const oxhelper::CCommand carrier = MakeMeetingControlCommand(notice);
    result.subscriber->SendCommand(carrier);
    SendMeetingCommand(*source, carrier);
  }
  return oxhelper::MeetingError_Success;
}

oxhelper::MeetingError RegularStream::RemoveSubscriber(const std::shared_ptr<IPrioritizedSender>& sender,
                                                       const oxhelper::ParticipantIdentifier& requester,
                                                       bool notify) {
  ReleaseAfterUnlock released;
  std::lock_guard lock(m_mutex);
  SubscriberList::Result result = m_subscribers.Remove(sender);
  if (result.error != oxhelper::MeetingError_Success) return result.error;
  // The list may have held the last other reference, and result is destroyed before the lock. This
  // copy moves the subscriber's destruction past the unlocking.
  released.push_back(result.subscriber);
  if (notify) {
    oxhelper::BCommand notice =
        MakeSubscribeStreamCommand(GetStreamID(), result.subscriber->GetParticipant(), requester, false);
    const oxhelper::CCommand carrier = MakeMeetingControlCommand(notice);
    result.subscriber->SendCommand(carrier);
    // Unlike subscribing, removal also succeeds without a source; only its copy of the notice is
    // then left out.
    if (const std::shared_ptr<IRemoteSender> source = LockSource()) {
      released.push_back(source);
      SendMeetingCommand(*source, carrier);
    }
  }
  return oxhelper::MeetingError_Success;
}

void RegularStream::Close(IBroadcaster& broadcaster, bool notify) {
  std::vector<std::shared_ptr<ISubscriber>> dropped;
  ReleaseAfterUnlock released;
  {
    std::lock_guard lock(m_mutex);
    dropped = m_subscribers.TakeAll();
    if (notify) {
      const std::shared_ptr<IRemoteSender> source = LockSource();
      released.push_back(source);
      // With two subscribers and a live source, each subscriber gets the notice about itself and
      // the source gets both, all before the close is broadcast.
      for (const std::shared_ptr<ISubscriber>& subscriber : dropped) {
        oxhelper::BCommand notice =
            MakeSubscribeStreamCommand(GetStreamID(), subscriber->GetParticipant(), {}, false);
        const oxhelper::CCommand carrier = MakeMeetingControlCommand(notice);
        subscriber->SendCommand(carrier);
        if (source) SendMeetingCommand(*source, carrier);
      }
      // Runs with the mutex held, so the broadcast must not reach this stream's locking methods,
      // such as GetSubscribers or the counter getters. GetStreamID and GetSource take no lock.
      BroadcastCloseStream(*this, broadcaster);
    }
  }
  // Released from the back, after unlocking.
  while (!dropped.empty()) dropped.pop_back();
}

StreamKind RegularStream::GetStreamKind() const { return StreamKind::Regular; }

std::vector<oxhelper::ParticipantIdentifier> RegularStream::GetSubscribers() const {
  std::lock_guard lock(m_mutex);
  return m_subscribers.Participants();
}

}  // namespace oxasiolib
