/*
 * Passes each data command through three steps under the stream's mutex: a restart check that may
 * drop it, forwarding to the subscribers that are ready, and the write to the cache. The restart
 * flag links the methods: Restart and the departure of a subscriber set it, and only an incoming
 * command that marks a new beginning clears it. Control notices take a separate path to the
 * subscribers and the source and ignore both readiness and the cache.
 */
#include "transport/streams/CachedStream.h"

#include "core/commands/BCommand.h"
#include "core/commands/CCmdDataStream.h"
#include "core/commands/CCommand.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/session/IRemoteSender.h"
#include "transport/streams/CachedStreamSubscriberFactory.h"
#include "transport/streams/ISubscriber.h"
#include "transport/streams/IStreamWriter.h"
#include "transport/streams/MeetingStreamCommands.h"
#include "transport/streams/PrioritizedCommand.h"

#include <boost/format.hpp>

#include <utility>
#include <vector>

namespace oxasiolib {

// The writer may be null; the stream then relays live data and stores nothing.
CachedStream::CachedStream(const std::shared_ptr<IRemoteSender>& sourceSender, const oxhelper::DataStream& descriptor,
                           std::unique_ptr<CachedStreamSubscriberFactory> subscriberFactory,
                           std::shared_ptr<PrioritizedCommandFactory> commandFactory,
                           std::shared_ptr<IStreamWriter> writer, const boost::asio::any_io_executor& executor)
    : RegularStream(sourceSender, descriptor, std::move(subscriberFactory), std::move(commandFactory), executor),
      m_writer(std::move(writer)) {}

CachedStream::~CachedStream() = default;

void CachedStream::HandleIncomingCommand(const oxhelper::CCommand& command, SendHandler sendHandler,
                                         SendHandler ackHandler) {
  std::shared_ptr<PrioritizedCommand> prioritized;  // released after unlocking
  std::lock_guard lock(m_mutex);
  // Runs before the header is read and before the restart check, so commands that are dropped
  // below have been passed to it too.
  CountReceived(command);
  std::uint16_t flags = 0;
  std::uint32_t packet = 0;
  try {
    const oxhelper::CCmdDataStream header(command);
    flags = header.GetFlags();
    packet = header.GetPacketNumber();
  } catch (const oxhelper::CException&) {
    PostCompletion(std::move(sendHandler), std::move(ackHandler), {});
    return;
  }
  // While a restart is pending, flags 0x02 give 0x02 & 0x04 = 0 and the command is dropped,
  // whereas 0x06 passes, clears the flag and is also logged below as the end of the stream.
  // Dropped commands are not written either, so the file gains nothing between the restart and the
  // new beginning.
  if (m_restartPending) {
    if ((flags & kNewBeginning) == 0) {
      PostCompletion(std::move(sendHandler), std::move(ackHandler), {});
      return;
    }
    m_restartPending = false;
  }
  // Asked before the write: a replaying subscriber that has caught up with
  // the file turns live here and gets this command live; one that has not
  // gets it from the file, and is asked again after the write, so that a
  // replay that caught up in between reads it.
  std::vector<std::shared_ptr<ISubscriber>> ready;
  std::vector<std::shared_ptr<ISubscriber>> replaying;
  for (const std::shared_ptr<ISubscriber>& subscriber : Subscribers().Subscribers()) {
    (subscriber->IsReady() ? ready : replaying).push_back(subscriber);
  }
  // The handlers are moved away here only when somebody is ready, and the last branch tests the
  // same list for the opposite case, so they are handed on exactly once.
  if (!ready.empty()) prioritized = ForwardLocked(command, std::move(sendHandler), std::move(ackHandler), ready);
  if (m_writer) {
    m_writer->Write(command);
    if ((flags & kEndOfCachedStream) != 0) {
      oxhelper::LogFormatted(
          boost::wformat(L"CachedStream[%1%]::HandleIncomingCommand(): end of cached stream, packet=%2%") %
              GetStreamID() % packet,
          100);
    }
    // Called for its effect, not its answer: a replay that went idle before the write now sees a
    // larger file and asks its reader for more. Without this it would sit idle until the next
    // command arrived.
    for (const std::shared_ptr<ISubscriber>& subscriber : replaying) subscriber->IsReady();
  }
  // The command may already be in the cache at this point, so this error says only that nobody got
  // it live.
  if (ready.empty()) {
    PostCompletion(std::move(sendHandler), std::move(ackHandler), MakeAsioLibError(AsioLib_NoStreamReceiver));
  }
}

// Does nothing unless a restart is pending. The release list is declared before the lock and so
// destroyed after it, which keeps a sender's destructor from running under the mutex.
void CachedStream::RepeatRestartNotice() {
  ReleaseAfterUnlock released;
  std::lock_guard lock(m_mutex);
  if (m_restartPending) SendRestartNoticeLocked(released);
}

// Takes no lock although it writes the restart flag, so the caller must hold the mutex. The flag
// is set even when notify is false; in that case neither the source nor anyone else is told from
// here.
void CachedStream::SubscriberRemoved(ISubscriber& removed, const oxhelper::ParticipantIdentifier& requester,
                                     bool notify, ReleaseAfterUnlock& released) {
  m_restartPending = true;
  if (!notify) return;
  if (const std::shared_ptr<IRemoteSender> source = LockSource()) {
    released.push_back(source);
    oxhelper::BCommand reset = MakeResetCachedStreamCommand(GetStreamID());
    SendMeetingCommand(*source, MakeMeetingControlCommand(reset));
  }
  AnnounceRemoval(removed, requester, released);
}

// Setting the flag and sending the notice under one lock keeps any data command from being
// forwarded between the two.
void CachedStream::Restart() {
  ReleaseAfterUnlock released;
  std::lock_guard lock(m_mutex);
  m_restartPending = true;
  SendRestartNoticeLocked(released);
}

StreamKind CachedStream::GetStreamKind() const { return StreamKind::Cached; }

bool CachedStream::IsRestartPending() const {
  std::lock_guard lock(m_mutex);
  return m_restartPending;
}

// One carrier is built and reused for all receivers. Subscribers that are still replaying get it
// as well, since readiness is not asked. A source that has gone is skipped.
void CachedStream::SendRestartNoticeLocked(ReleaseAfterUnlock& released) {
  oxhelper::BCommand notice = MakeRestartCachedStreamCommand(GetStreamID());
  const oxhelper::CCommand carrier = MakeMeetingControlCommand(notice);
  for (const std::shared_ptr<ISubscriber>& subscriber : Subscribers().Subscribers()) subscriber->SendCommand(carrier);
  if (const std::shared_ptr<IRemoteSender> source = LockSource()) {
    released.push_back(source);
    SendMeetingCommand(*source, carrier);
  }
}

}  // namespace oxasiolib
