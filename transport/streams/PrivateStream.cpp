/*
 * Forwards one source's data to a single participant and tells both ends about subscription
 * changes. m_mutex guards the target, its weakly held sender and the subscribed flag:
 * AddSubscriber sets them, HandleIncomingCommand relies on them for each command, and removal
 * clears only the flag. Strong references taken under the lock are also kept in objects declared
 * before it, so that a last release, and the destructor it runs, happens after unlocking.
 */
#include "transport/streams/PrivateStream.h"

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/commands/MeetingBCommand.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/session/IRemoteSender.h"
#include "transport/streams/CompletionFanIn.h"
#include "transport/streams/IPrioritizedSender.h"
#include "transport/streams/MeetingStreamCommands.h"
#include "transport/streams/PrioritizedCommand.h"
#include "transport/streams/PrioritizedCommandFactory.h"

#include <utility>

namespace oxasiolib {

// A target sender given here does not subscribe the target: m_subscribed stays false, and data is
// refused until AddSubscriber succeeds. Without a factory the stream makes its own, whose numbers
// start at 0 and have no relation to those of other streams.
PrivateStream::PrivateStream(const std::shared_ptr<IRemoteSender>& sourceSender,
                             const oxhelper::DataStream& descriptor,
                             const std::weak_ptr<IPrioritizedSender>& targetSender,
                             const oxhelper::ParticipantIdentifier& target,
                             std::shared_ptr<PrioritizedCommandFactory> commandFactory,
                             const boost::asio::any_io_executor& executor)
    : StreamBase(sourceSender, descriptor, executor),
      m_commandFactory(commandFactory ? std::move(commandFactory) : std::make_shared<PrioritizedCommandFactory>()),
      m_targetSender(targetSender),
      m_target(target) {}

PrivateStream::~PrivateStream() = default;

void PrivateStream::SendRegistration(const std::shared_ptr<IRemoteSender>& sender, bool synchronisation) {
  if (!sender) return;
  oxhelper::ParticipantIdentifier target;
  {
    // AddSubscriber may set the target on another thread, so it is copied under a short lock and
    // the registration is sent after unlocking.
    std::lock_guard lock(m_mutex);
    target = m_target;
  }
  oxhelper::BCommand registration = MakeRegistration(synchronisation);
  oxhelper::SetParamParticipantIdentifier(registration, oxhelper::MeetingParam::Destination, target);
  SendMeetingCommand(*sender, MakeMeetingControlCommand(registration));
}

void PrivateStream::HandleIncomingCommand(const oxhelper::CCommand& command, SendHandler sendHandler,
                                          SendHandler ackHandler) {
  std::shared_ptr<IPrioritizedSender> target;
  std::shared_ptr<PrioritizedCommand> prioritized;
  // Held through SendCommand, so that commands arriving on several threads are handed over in the
  // order of their sequence numbers. SendCommand must therefore not call back into a method that
  // locks this stream.
  std::lock_guard lock(m_mutex);
  CountReceived(command);
  // An unsubscribed target and an expired sender both leave target null and end in the same
  // refusal. Such a command counts as received but not as forwarded.
  if (m_subscribed) target = m_targetSender.lock();
  if (!target) {
    PostCompletion(std::move(sendHandler), std::move(ackHandler), MakeAsioLibError(AsioLib_NoStreamReceiver));
    return;
  }
  // One receiver makes one share. The source's handlers move into the fan-in here, so from now on
  // only the record's handlers can complete the command.
  CompletionFanIn::Handlers handlers =
      CompletionFanIn::Make(GetExecutor(), std::move(sendHandler), std::move(ackHandler), 1);
  const oxhelper::DataStream& descriptor = GetDataStream();
  prioritized = m_commandFactory->Create(command, descriptor.m_priority, descriptor.m_prioritizedCommand,
                                         GetStreamID(), std::move(handlers.sent), std::move(handlers.acknowledged));
  CountForwarded(prioritized->command, 1);
  target->SendCommand(prioritized);
}

void PrivateStream::Synchronize(const std::shared_ptr<IRemoteSender>& sender) {
  if (!sender) return;
  // The registration goes first, so that the receiver hears of the stream before the replay refers
  // to its id. Both this call and GetSubscribers lock the mutex themselves, so it must not be held
  // here.
  SendRegistration(sender, true);
  SendSubscriptionReplay(*sender, GetSubscribers());
}

oxhelper::MeetingError PrivateStream::AddSubscriber(const std::shared_ptr<IPrioritizedSender>& sender,
                                                    const oxhelper::ParticipantIdentifier& subscriber,
                                                    const oxhelper::ParticipantIdentifier& requester, bool notify) {
  // Asked before locking: the given sender is no state of the stream.
  const std::shared_ptr<IRemoteSender> remote = sender ? sender->GetRemoteSender() : nullptr;
  ReleaseAfterUnlock released;
  std::lock_guard lock(m_mutex);
  const std::shared_ptr<IRemoteSender> source = LockSource();
  released.push_back(source);
  // Checked before any state changes, so a refusal leaves the stream as it was and the notices
  // below can use both pointers.
  if (!source || !remote) return oxhelper::MeetingError_ParticipantUnreachable;
  // A zero target means that none is fixed yet. If a stream made without one takes participant 5,
  // it refuses 7 from then on, even after 5 has unsubscribed, because removal keeps m_target; 5
  // itself may subscribe again.
  if (m_target.ToUInt64() != 0 && subscriber != m_target) return oxhelper::MeetingError_NotPrivateTarget;
  if (m_subscribed) return oxhelper::MeetingError_AlreadySubscribed;
  m_targetSender = sender;
  m_target = subscriber;
  m_subscribed = true;
  if (notify) {
    oxhelper::BCommand notice = MakeSubscribeStreamCommand(GetStreamID(), subscriber, requester, true);
    const oxhelper::CCommand carrier = MakeMeetingControlCommand(notice);
    SendMeetingCommand(*remote, carrier);
    SendMeetingCommand(*source, carrier);
  }
  return oxhelper::MeetingError_Success;
}

oxhelper::MeetingError PrivateStream::RemoveSubscriber(const std::shared_ptr<IPrioritizedSender>& sender,
                                                       const oxhelper::ParticipantIdentifier& requester,
                                                       bool notify) {
  ReleaseAfterUnlock released;
  std::lock_guard lock(m_mutex);
  return RemoveSubscriberLocked(sender, requester, notify, released);
}

// Close already holds the mutex, which is not recursive, so it has to come here and not through
// RemoveSubscriber. The caller must declare released before its lock.
oxhelper::MeetingError PrivateStream::RemoveSubscriberLocked(const std::shared_ptr<IPrioritizedSender>& sender,
                                                             const oxhelper::ParticipantIdentifier& requester,
                                                             bool notify, ReleaseAfterUnlock& released) {
  const std::shared_ptr<IPrioritizedSender> stored = m_targetSender.lock();
  released.push_back(stored);
  // Compares sender objects, not participant ids. Once the stored sender has expired, stored is
  // null and matches only a null argument, which is why the notice below tests it again.
  if (!m_subscribed || stored != sender) return oxhelper::MeetingError_NotSubscribed;
  if (notify) {
    oxhelper::BCommand notice = MakeSubscribeStreamCommand(GetStreamID(), m_target, requester, false);
    const oxhelper::CCommand carrier = MakeMeetingControlCommand(notice);
    if (stored) {
      if (const std::shared_ptr<IRemoteSender> remote = stored->GetRemoteSender()) {
        released.push_back(remote);
        SendMeetingCommand(*remote, carrier);
      }
    }
    if (const std::shared_ptr<IRemoteSender> source = LockSource()) {
      released.push_back(source);
      SendMeetingCommand(*source, carrier);
    }
  }
  m_subscribed = false;
  return oxhelper::MeetingError_Success;
}

void PrivateStream::Close(IBroadcaster&, bool notify) {
  ReleaseAfterUnlock released;
  std::lock_guard lock(m_mutex);
  const std::shared_ptr<IPrioritizedSender> target = m_targetSender.lock();
  released.push_back(target);
  if (!target) return;
  // The result is not needed. A target that is not subscribed makes this return NotSubscribed and
  // send nothing, yet it still gets the close command below; a subscribed one gets the unsubscribe
  // notice first and then the close.
  RemoveSubscriberLocked(target, {}, notify, released);
  if (!notify) return;
  if (const std::shared_ptr<IRemoteSender> remote = target->GetRemoteSender()) {
    released.push_back(remote);
    oxhelper::BCommand close = MakeCloseStreamCommand(GetSource(), GetStreamID());
    SendMeetingCommand(*remote, MakeMeetingControlCommand(close));
  }
}

StreamKind PrivateStream::GetStreamKind() const { return StreamKind::Private; }

std::vector<oxhelper::ParticipantIdentifier> PrivateStream::GetSubscribers() const {
  std::lock_guard lock(m_mutex);
  // A target that is fixed but not subscribed is not reported, so Synchronize replays nothing for
  // it.
  if (!m_subscribed) return {};
  return {m_target};
}

}  // namespace oxasiolib
